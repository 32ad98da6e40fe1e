/*
 * Looks a tunable up by name and stores one value into its slot for every rule, in tuning builds
 * only; an unknown name changes nothing and returns false.
 */
#include "search/tunables.h"

#ifdef RUVAN_TUNE
#include <cstring>

bool setTunable(const char* name, int value) {
  struct Entry {
    const char* name;
    std::atomic<int>* value;   // the rules' three
  };
  static const Entry entries[] = {
      {"razorMargin", tune::razorMargin},         {"lmrOffset", tune::lmrOffset},
      {"lmrDivisor", tune::lmrDivisor},           {"moveCountBase", tune::moveCountBase},
      {"moveCountExponent", tune::moveCountExponent}, {"lateStopScale", tune::lateStopScale},
      {"aspirationDelta", tune::aspirationDelta}, {"penaltyScale", tune::penaltyScale},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) {
      // Relaxed order suffices: each value stands alone, so a running search may see either the
      // old or the new one.
      for (int rule = 0; rule < RULE_COUNT; rule++) e.value[rule].store(value, std::memory_order_relaxed);
      return true;
    }
  return false;
}
#endif
