/*
 * Turns the outcome of stdio writes into one int, 0 or the first failure's reason, and makes
 * suffixes for temporary names.
 */
#include "tool/output_shared.h"

#include <cerrno>

namespace output_shared {

int Reason() { return errno ? errno : EIO; }

int RunWriter(const OutputWriter &write, FILE *stream) {
  errno = 0;
  if (write(stream)) return 0;
  return errno ? errno : OutputRefused;
}

int WriteDirect(const char *name, const OutputWriter &write) {
  errno = 0;
  FILE *f = std::fopen(name, "wb");
  if (!f) return Reason();
  int why = RunWriter(write, f);
  // Clears what the writer left in errno, so a flush or close failing without setting it gives
  // EIO.
  errno = 0;
  if (why == 0 && std::fflush(f) != 0) why = Reason();
  // Closes even after a failure, but the earlier reason stands.
  if (std::fclose(f) != 0 && why == 0) why = Reason();
  return why;
}

std::string RandomSuffix(uint64_t entropy) {
  static uint64_t counter = 0;
  uint64_t x = entropy ^ ++counter * 0x9E3779B97F4A7C15u;
  // splitmix64's finaliser
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'A');
  for (char &c : s) {
    // Base-62 digits, lowest first: x = 63 gives "BBAAAA".
    c = kAlphabet[x % 62];
    x /= 62;
  }
  return s;
}

}  // namespace output_shared
