#include "snmp/snmp_request.h"
#include "snmp/library_lock.h"

#include <poll.h>

#include <net-snmp/library/large_fd_set.h>

#include <cerrno>
#include <climits>

namespace fc {
namespace {

int OnResponse(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  auto* inbox = static_cast<ResponseInbox*>(magic);
  // Progress reports, not outcomes.
  if (operation == NETSNMP_CALLBACK_OP_RESEND || operation == NETSNMP_CALLBACK_OP_CONNECT) return 1;
  if (!inbox->waiting) return 1;
  // An SNMPv3 agent's first answer to a session that does not know its
  // clock yet: the library resends the request with that clock.
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
      pdu->command == SNMP_MSG_REPORT &&
      snmpv3_get_report_type(pdu) == SNMPERR_NOT_IN_TIME_WINDOW) {
    return 1;
  }
  inbox->waiting = false;
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
      pdu->command == SNMP_MSG_RESPONSE) {
    // The library frees `pdu` when this returns. Its variables move into the
    // copy rather than being copied: a bulk answer holds a hundred, and this
    // runs under the library lock.
    netsnmp_variable_list* variables = pdu->variables;
    pdu->variables = nullptr;
    inbox->response.reset(snmp_clone_pdu(pdu));
    if (inbox->response) {
      inbox->response->variables = variables;
    } else {
      pdu->variables = variables;
    }
    inbox->status = STAT_SUCCESS;
  } else if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
    inbox->status = STAT_TIMEOUT;
  } else {
    inbox->status = STAT_ERROR;
  }
  return 1;
}

class LargeFdSet {
 public:
  LargeFdSet() { netsnmp_large_fd_set_init(&set_, FD_SETSIZE); }
  ~LargeFdSet() { netsnmp_large_fd_set_cleanup(&set_); }
  LargeFdSet(const LargeFdSet&) = delete;
  LargeFdSet& operator=(const LargeFdSet&) = delete;
  netsnmp_large_fd_set* get() { return &set_; }

 private:
  netsnmp_large_fd_set set_;
};

// The descriptor set that the library's select-info and read calls take:
// one per thread, grown once to the highest socket the thread has used, and
// holding at most the one socket of the call in hand, so that a wait never
// zeroes, copies or scans a set as large as the process's descriptors.
netsnmp_large_fd_set* ThreadFdSet() {
  thread_local LargeFdSet set;
  return set.get();
}

// `sock` in ThreadFdSet() for the extent of one library call.
class SocketInSet {
 public:
  explicit SocketInSet(int sock) : sock_(sock) { NETSNMP_LARGE_FD_SET(sock_, ThreadFdSet()); }
  ~SocketInSet() { NETSNMP_LARGE_FD_CLR(sock_, ThreadFdSet()); }
  SocketInSet(const SocketInSet&) = delete;
  SocketInSet& operator=(const SocketInSet&) = delete;

 private:
  int sock_;
};

int CeilMilliseconds(const timeval& tv) {
  const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

enum class Wait { kReady, kTimeout, kStopped, kLost, kFailed };

// A stream peer that closed, reset or sent what cannot be a message makes the
// library close the transport inside a read; its next select-info call would
// then free the session under our handle. Such a session is only closed,
// once, by its owner.
bool TransportClosed(void* session) {
  const netsnmp_transport* transport = snmp_sess_transport(session);
  return transport == nullptr || transport->sock < 0;
}

// Waits for the session's socket, its next timeout and `stopFd`: a poll of
// those two descriptors, whatever the number of descriptors in the process.
Wait WaitForSession(void* session, int stopFd) {
  if (TransportClosed(session)) return Wait::kLost;
  const int sock = snmp_sess_transport(session)->sock;
  int numfds = 0;
  int block = 1;
  timeval timeout{};
  {
    // Without the library lock (library_lock.h).
    const SocketInSet wanted(sock);
    snmp_sess_select_info2_flags(session, &numfds, ThreadFdSet(), &timeout, &block,
                                 NETSNMP_SELECT_NOALARMS);
  }
  // Without a pending request there is nothing to wait for.
  if (block) return Wait::kLost;
  pollfd fds[] = {{stopFd, POLLIN, 0}, {sock, POLLIN, 0}};
  int ready = 0;
  do {
    ready = poll(fds, 2, CeilMilliseconds(timeout));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Wait::kFailed;
  if (fds[0].revents != 0) return Wait::kStopped;
  if (ready == 0) return Wait::kTimeout;
  return Wait::kReady;
}

}  // namespace

int Exchange(void* session, PduHandle request, ResponseInbox& inbox, int stopFd,
             PduHandle* response) {
  response->reset();
  inbox.response.reset();
  inbox.status = STAT_ERROR;
  inbox.waiting = true;
  {
    const SessionLock lock(session);
    if (snmp_sess_async_send(session, request.get(), OnResponse, &inbox) == 0) {
      // A failed send leaves the request with us; the handle frees it.
      inbox.waiting = false;
      return STAT_ERROR;
    }
    request.release();
  }
  while (inbox.waiting) {
    switch (WaitForSession(session, stopFd)) {
      case Wait::kStopped:
        return kExchangeStopped;
      case Wait::kLost:
      case Wait::kFailed:
        inbox.waiting = false;
        return STAT_ERROR;
      case Wait::kTimeout: {
        // Resends while retries remain, else times the request out.
        const SessionLock lock(session);
        snmp_sess_timeout(session);
        break;
      }
      case Wait::kReady: {
        const SessionLock lock(session);
        const SocketInSet readable(snmp_sess_transport(session)->sock);
        snmp_sess_read2(session, ThreadFdSet());
        break;
      }
    }
    if (inbox.waiting && TransportClosed(session)) {
      inbox.waiting = false;
      return STAT_ERROR;
    }
  }
  *response = std::move(inbox.response);
  return inbox.status;
}

}  // namespace fc
