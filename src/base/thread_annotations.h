#pragma once

// Clang's thread-safety attributes, so that -Wthread-safety checks which lock
// guards what. Other compilers see nothing.
#if defined(__clang__)
#define FC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FC_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (or lock-like gates).
#define CAPABILITY(name) FC_THREAD_ANNOTATION(capability(name))
// An RAII type that holds a capability for its lifetime.
#define SCOPED_CAPABILITY FC_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the capability held.
#define GUARDED_BY(x) FC_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose pointee is read or written only with the capability held.
#define PT_GUARDED_BY(x) FC_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this capability is taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) FC_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) FC_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the capability; with `!` before it (a negative
// capability, checked with -Wthread-safety-negative), does not hold it, and
// so neither does any caller up the chain that the analysis sees.
#define REQUIRES(...) FC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) FC_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) FC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes (gives up) the capability.
#define ACQUIRE(...) FC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// Takes the capability when it returns `result` (true or false).
#define TRY_ACQUIRE(...) FC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// Tells the analysis that the capability is held here (checked at run time,
// or known by construction).
#define ASSERT_CAPABILITY(x) FC_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the named capability.
#define RETURN_CAPABILITY(x) FC_THREAD_ANNOTATION(lock_returned(x))

// Around the taking of a lock (or gate) that its own thread may hold
// already by design, which the analysis cannot be told: a recursive lock
// re-entered, a gate tried by a nested call of the thread inside it. No
// negative capability holds for it, so none is asked of the callers
// (-Wthread-safety-negative); each use says why.
#if defined(__clang__)
#define FC_BEGIN_MAYBE_HELD   \
  _Pragma("clang diagnostic push") \
      _Pragma("clang diagnostic ignored \"-Wthread-safety-negative\"")
#define FC_END_MAYBE_HELD _Pragma("clang diagnostic pop")
#else
#define FC_BEGIN_MAYBE_HELD
#define FC_END_MAYBE_HELD
#endif

// For the few functions whose locking the analysis cannot follow; each use
// says why beside it.
#define NO_THREAD_SAFETY_ANALYSIS FC_THREAD_ANNOTATION(no_thread_safety_analysis)
