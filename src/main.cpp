// Entry point of the lunvor-desktop executable.
#include <cstdio>

int main() {
  std::fputs("lunvor-desktop: the desktop shell is not built yet.\n", stderr);
  return 0;
}
