#pragma once

#include <functional>
#include <string>

#include "fakes/call_log.h"
#include "gateway/gateway_record.h"

// The gateway record in memory, as the file behaves: a read changes nothing, a change applies
// to the content as it is and is kept only when it succeeds whole. Members record themselves
// in the shared CallLog and throw when it plans a failure:
//   Record.Read  Record.Change  Record.Hold  Record.Write  Record.CheckChange
// While Hold runs, `held` is true: another process would wait for the lock.
// A planned failure of Record.Read makes every read fail (a damaged record) for as long as
// it lasts, changes included; Record.Write fails a change that would write, after it was
// read, as a record that cannot be replaced does.
namespace portwright::fakes {

class FakeGatewayRecord final : public GatewayRecord {
 public:
  explicit FakeGatewayRecord(CallLog& log) : log_(log) {}

  GatewayRecordContent content;
  int writes = 0;  // changes that replaced the content

  std::string Where() const override { return "/fake/gateway.xml"; }
  GatewayRecordContent Read() override {
    log_.Call("Record.Read");
    return content;
  }
  void Change(const std::function<void(GatewayRecordContent&)>& change) override {
    log_.Call("Record.Change");
    GatewayRecordContent next = Read();
    change(next);
    if (next == content) return;
    log_.Call("Record.Write");
    content = std::move(next);
    ++writes;
  }
  void Hold(const std::function<void(GatewayRecordContent&)>& act) override {
    log_.Call("Record.Hold");
    held = true;
    struct Release {
      bool& held;
      ~Release() { held = false; }
    } release{held};
    GatewayRecordContent next = Read();
    act(next);
    if (next == content) return;
    log_.Call("Record.Write");
    content = std::move(next);
    ++writes;
  }
  void CheckChange() override { log_.Call("Record.CheckChange"); }

  bool held = false;  // Hold is running: another process would wait for the lock

 private:
  CallLog& log_;
};

}  // namespace portwright::fakes
