// A placeholder as the file layer of earlier releases left it where a mover was killed while it reserved the new name
// on a disk without hard links: a marker line, the mover's process id and a line end. Such leftovers stay on users'
// disks, so the tests write them as those releases did, whatever the file layer makes today.
#pragma once
#include <string>

namespace leftover {

// A process id no system hands out (beyond any pid_max): the maker has ended.
inline constexpr long kEndedMaker = 2147483646;

inline std::string PlaceholderBytes(long maker = kEndedMaker) {
  return std::string("\0\xFF" "dolv placeholder\n", 19) + std::to_string(maker) + "\n";
}

}  // namespace leftover
