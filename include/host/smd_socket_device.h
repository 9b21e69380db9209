#pragma once

#include <string>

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

  // Set by the host before InitSetting.
  void SetAddress(const std::string& address);
  const std::string& Address() const;

 protected:
  int socketId_ = -1;
  std::string address_;
};
