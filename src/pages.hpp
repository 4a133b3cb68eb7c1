// The settings page's files, compiled into the program from ui/.
#pragma once

#include "platform/config.hpp"

namespace corvane {

platform::Assets embedded_pages();

}  // namespace corvane
