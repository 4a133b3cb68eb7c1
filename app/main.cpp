#include "src/lib.hpp"

int main() {
  corvane::run();
  return 0;
}
