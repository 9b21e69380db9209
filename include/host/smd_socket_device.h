#pragma once

#include <string>

#include "host/shared_text.h"
#include "host/smd_vdevice.h"

// A host device reached over the network at `address_`.
class SMDSocketDevice : public SMDVDevice {
 public:
  SMDSocketDevice();
  ~SMDSocketDevice() override;

  virtual void OnConnected(int socketId);
  virtual int RefreshStatus();
  virtual bool StartSocket();
  virtual void CloseSocket();
  virtual int SendSocketData(int socketId, const unsigned char* data, int length);
  virtual int SendSocketData(int socketId, const std::string& data);
  virtual int SendSocketData(const unsigned char* data, int length);
  virtual int SendSocketData(const std::string& data);
  virtual void RunCheckThreshold();
  virtual void GenJsonData();

  // The host may change the address at any time, also while a cycle runs.
  void SetAddress(const std::string& address);
  std::string Address() const;

 protected:
  int socketId_ = -1;
  SharedText address_;
};
