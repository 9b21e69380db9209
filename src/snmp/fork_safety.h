#pragma once

namespace fc {

// What the client shares in the process, made ready for a fork of the host:
// a child must find no lock of the client held by a thread it does not
// have, and engines it can start again.
//
// The handlers (pthread_atfork, registered once by RegisterForkHandlers at
// the library's set-up and at the first use of an engine or the id space)
// take the client's process-wide locks before the fork, in the one order in
// which they may nest: the log lock (report_lines.h), the library's lock
// (library_lock.h), the engines' (exchange_engine.h), the id space's
// stripes' (snmp_id_space.h), the agents' answers' (agent_answers.h), the
// log's list of the host's handlers (report_lines.h); a lock added to the
// client's shared state joins them. The parent gives them back after the
// fork; the child first resets the engines (each starts afresh at its next
// use: its inherited descriptors closed, which leaves the parent's
// untouched, its conversations dropped, since their threads are not the
// child's), lets the id space seed anew, then gives them back. A fork waits
// for the library call in progress on any thread, which is memory work
// alone, and for the call of a host's log handler in progress; no thread
// may fork from inside a call into the plug-in (a host's log handler, a
// round's host call), where it may hold one of them.
//
// The handlers point into the plug-in and could not be trusted after an
// unload: glibc drops a library's handlers when it unloads it, yet only
// after its static objects (the engines, the id space) are gone, so a fork
// on another thread meanwhile would run them on what is gone; other C
// libraries keep them for good. So the plug-in is linked not to be unloaded
// (-z nodelete): a dlclose leaves it in place, and the handlers and what
// they touch stay valid for every later fork of the host. Those objects go
// at the process's exit.
//
// What a child may do with the devices it inherits is the device's to say
// (the comment above class feedercabinet).
void RegisterForkHandlers();

}  // namespace fc
