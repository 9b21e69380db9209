/*
 * Supplies the default behaviour of a networked device without doing any network traffic: starting
 * reports false and the basic send reports -1. The id passed to OnConnected is kept until
 * CloseSocket sets it back to -1, and the sends without an id use it.
 */
#include "host/smd_socket_device.h"

SMDSocketDevice::SMDSocketDevice() = default;
SMDSocketDevice::~SMDSocketDevice() = default;

void SMDSocketDevice::OnConnected(int socketId) { socketId_ = socketId; }

int SMDSocketDevice::RefreshStatus() { return 0; }

// This host stand-in opens no device sockets of its own.
bool SMDSocketDevice::StartSocket() { return false; }

void SMDSocketDevice::CloseSocket() { socketId_ = -1; }

int SMDSocketDevice::SendSocketData(int, const unsigned char*, int) { return -1; }

// The other overloads all lead to the virtual pointer overload that takes an id, so overriding
// that one also catches their data.
int SMDSocketDevice::SendSocketData(int socketId, const std::string& data) {
  return SendSocketData(socketId, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
}

int SMDSocketDevice::SendSocketData(const unsigned char* data, int length) {
  return SendSocketData(socketId_, data, length);
}

int SMDSocketDevice::SendSocketData(const std::string& data) {
  return SendSocketData(socketId_, data);
}

void SMDSocketDevice::RunCheckThreshold() {}

void SMDSocketDevice::GenJsonData() {}

void SMDSocketDevice::SetAddress(const std::string& address) { address_ = address; }

std::string SMDSocketDevice::Address() const { return address_.Get(); }
