#pragma once

#include <new>
#include <thread>

namespace fc {

// In a forked child, for a std::thread that is a thread of the parent's,
// which the child does not have: joining it would wait for ever, and
// detaching it acts on a thread of another process. It is only forgotten:
// made anew, empty, over the old (which owns nothing of the child's).
inline void ForgetThread(std::thread& thread) { new (&thread) std::thread(); }

}  // namespace fc
