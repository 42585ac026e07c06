#pragma once

// Moving a finished file onto the name the user asked for, without changing
// what that name is: a missing name or a plain file is replaced in one rename
// (keeping the old file's permission bits), while a link, a device or a pipe
// is written through, so that a link keeps pointing where it did and
// /dev/stdout or a FIFO receives the bytes instead of being replaced.

#include <string>

namespace flickerloom {

// Puts the file `part` in place of `target` and removes `part`, on success and
// on failure alike. A rename needs `part` on the target's file system; a
// written-through target does not. False with a one-line reason when the bytes did not all
// reach the target.
bool PutInPlace(const std::string& part, const std::string& target, std::string* why);

}  // namespace flickerloom
