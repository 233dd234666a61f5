/*
 * Opens, deletes, lists and renews IPv6 pinholes on the gateway, using the gateway record to know
 * which pinholes belong to the configuration file's lines. A line is matched to its recorded
 * pinhole by protocol and internal port. The config, clear and keep paths load the file first,
 * then reach the gateway through OpenControl, and write the record along with each pinhole they
 * act on, so that one failing midway leaves the earlier ones recorded. Clear and keep look the
 * pinhole up again under the record's lock before acting, because the copy read at the start may
 * be out of date by then.
 */
#include "operations/pinhole_operations.h"

#include <algorithm>
#include <utility>

#include "core/counts.h"
#include "core/failure.h"
#include "core/text.h"
#include "operations/operation_steps.h"
#include "operations/port_configuration.h"
#include "xmldoc/port_config.h"
#include "xmldoc/result_document.h"

namespace portwright {
namespace {

// The spelling that record lookups are made with. Any value but kPinholeTcp reads as UDP, which
// holds because ReadPinholeLine lets through just these two.
std::string ProtocolName(int protocol) {
  return protocol == kPinholeTcp ? "TCP" : "UDP";
}

// How messages name a pinhole: "pinhole TCP 8080".
std::string PinholeName(std::string_view protocol, std::int32_t port) {
  return "pinhole " + std::string(protocol) + " " + std::to_string(port);
}

// One line as the pinhole commands read it.
struct PinholeLine {
  std::int32_t internal_port = 0;
  int protocol = kPinholeTcp;
  // Becomes the record's description when ConfigPinholes opens the pinhole; it plays no part in
  // telling lines apart.
  std::string name;
};

// Reads line i, counted from 0, and refuses a protocol that is neither TCP nor UDP, so callers
// need not check it again.
PinholeLine ReadPinholeLine(DorvXml& config, std::int16_t i) {
  PinholeLine line;
  line.internal_port = config.GetNumber(FieldPath(kGatewaySection, i, "InternalPort"));
  const std::string protocol = config.GetText(FieldPath(kGatewaySection, i, "Protocol"));
  if (SameProtocol(protocol, "TCP")) {
    line.protocol = kPinholeTcp;
  } else if (SameProtocol(protocol, "UDP")) {
    line.protocol = kPinholeUdp;
  } else {
    throw Failure(error::kInvalidArgument, std::string(kGatewaySection) + " line " +
                                               std::to_string(i + 1) + ": the protocol \"" +
                                               protocol + "\" is neither TCP nor UDP");
  }
  line.name = config.GetText(FieldPath(kGatewaySection, i, "Name"));
  return line;
}

// The loops index lines with 16 bits, so the count goes through ToCount16 before it is used as
// their bound.
std::int16_t LineCount(DorvXml& config) {
  return ToCount16(config.GetCount(SectionPath(kGatewaySection)),
                   "the number of " + std::string(kGatewaySection) + " lines");
}

// Each line once: lines with the same internal port and protocol share one pinhole.
std::vector<PinholeLine> ReadPinholeLines(DorvXml& config) {
  std::vector<PinholeLine> lines;
  const std::int16_t count = LineCount(config);
  for (std::int16_t i = 0; i < count; ++i) {
    PinholeLine line = ReadPinholeLine(config, i);
    // The first of several equal lines wins, and with it its name: TCP 8080, UDP 8080, TCP 8080
    // gives two entries, the third line being dropped.
    const bool seen = std::any_of(lines.begin(), lines.end(), [&](const PinholeLine& l) {
      return l.internal_port == line.internal_port && l.protocol == line.protocol;
    });
    if (!seen) lines.push_back(std::move(line));
  }
  return lines;
}

// The control of the gateway's IPv6 firewall, or the failure that says why there is none.
struct Opened {
  // Null just when the search found no gateway; callers test this before they read no_gateway.
  std::unique_ptr<PinholeControl> control;
  std::optional<std::int32_t> no_gateway;  // the last failure of the search
};

// A missing gateway is returned rather than thrown, because callers answer it with a document or
// message of their own. The other obstacles are thrown as Failure and take the caller's ordinary
// failure path.
Opened OpenControl(const PinholeContext& context) {
  PinholeAccess access = context.gateway.OpenPinholes();
  switch (access.state) {
    case PinholeAccess::State::kNoGateway:
      return Opened{nullptr, access.last_failure};
    case PinholeAccess::State::kNoService:
      throw Failure(error::kNotImplemented,
                    "The gateway has no IPv6 firewall control (WANIPv6FirewallControl), so it "
                    "opens no IPv6 pinholes; nothing was changed: " +
                        access.why);
    case PinholeAccess::State::kNoAddress:
      throw Failure(error::kNotFound, "No IPv6 pinhole can be opened for this host: " + access.why);
    case PinholeAccess::State::kReady:
      break;
  }
  // Without this check a null control would look to callers like a missing gateway, and they would
  // read a no_gateway that was not set.
  if (!access.control) throw Failure(error::kUnspecified, "The gateway's IPv6 firewall is absent");
  if (context.notices != nullptr) {
    context.notices->Notice("IPv6 pinholes are for " + access.control->HostAddress() + ", this " +
                            "host's " + access.control->HostAddressKind() +
                            " global address (temporary addresses are never used)");
  }
  return Opened{std::move(access.control), std::nullopt};
}

// Asks the gateway before anything is opened. The disabled firewall is tested first, so a gateway
// that is both off and closed to inbound pinholes is reported as 702, not 703.
void RequirePinholesAllowed(PinholeControl& control) {
  const PinholeFirewallStatus status = control.GetFirewallStatus();
  if (!status.enabled) {
    throw Failure(kPinholeFirewallDisabled,
                  "GetFirewallStatus: 702 FirewallDisabled: the gateway's IPv6 firewall is off, "
                  "so inbound IPv6 is not filtered there and no pinhole is opened");
  }
  if (!status.inbound_allowed) {
    throw Failure(kPinholesNotAllowed,
                  "GetFirewallStatus: 703 InboundPinholeNotAllowed: the gateway allows no inbound "
                  "pinholes");
  }
}

// The record of a pinhole that the gateway has just taken, from now for its lease.
RecordedPinhole NewRecord(const PinholeContext& context, std::int32_t id, const PinholeLine& line,
                          const std::string& address, std::int32_t lease) {
  // The clock is read once, so the end is exactly the start plus the lease: opened at 1000 with a
  // lease of 3600 s, it ends at 4600. The values below are positional and must follow the member
  // order of RecordedPinhole.
  const std::int64_t now = context.now();
  return RecordedPinhole{
      id,       ProtocolName(line.protocol), line.internal_port, address, lease, now, now + lease,
      line.name};
}

// The pinhole is already open when this runs and is not closed again if recording fails. The
// failure therefore keeps its number but gains the pinhole's ID and the record's place, so the
// user can tell what was left open.
void RecordOpened(GatewayRecord& record, const RecordedPinhole& pinhole) {
  try {
    record.Change([&](GatewayRecordContent& content) { RecordPinhole(content, pinhole); });
  } catch (const Failure& failure) {
    throw Failure(
        failure.number(),
        "The " + PinholeName(pinhole.protocol, pinhole.internal_port) + " was opened (ID " +
            std::to_string(pinhole.unique_id) + "), but the gateway record " + record.Where() +
            " could not be updated, so keep would not renew it: " + failure.description());
  }
}

}  // namespace

// The config document serves twice: it is read for the lines, then reused to build whichever
// result document is returned. The lines must therefore be copied out before any result is
// written.
std::string ConfigPinholes(const PinholeContext& context) {
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  try {
    LoadPortConfiguration(*config, context.folder);
    // Both bounds are themselves allowed. The lease is checked before the gateway is searched for,
    // so a bad value costs no network traffic.
    if (context.lease_seconds < kMinPinholeLease || context.lease_seconds > kMaxPinholeLease) {
      throw Failure(error::kInvalidArgument, "A pinhole lease of " +
                                                 std::to_string(context.lease_seconds) +
                                                 " s is outside 1 to 86400 s");
    }
    Opened opened = OpenControl(context);
    if (!opened.control) return NoGatewayDocument(config, *opened.no_gateway);
    PinholeControl& control = *opened.control;

    // All lines are read before the first AddPinhole, so an unknown protocol in the last line
    // stops the command with nothing opened.
    const std::vector<PinholeLine> lines = ReadPinholeLines(*config);
    GatewayRecordContent recorded;
    // A file without lines succeeds without touching the record or asking for the firewall's
    // status. Otherwise the record is checked ahead of the first opening, since keep would not
    // renew a pinhole that could not be recorded.
    if (!lines.empty()) {
      recorded = context.record.Read();
      context.record.CheckChange();
      RequirePinholesAllowed(control);
    }
    for (const PinholeLine& line : lines) {
      // The record keeps one pinhole per line: one of a former address is left to its lease.
      const RecordedPinhole* before =
          FindPinhole(recorded, ProtocolName(line.protocol), line.internal_port);
      // An entry without an ID has no pinhole on the gateway that could be left behind, so it
      // needs no notice.
      if (before != nullptr && before->internal_client != control.HostAddress() &&
          before->unique_id != kNoPinholeId && context.notices != nullptr) {
        context.notices->Notice(
            "the " + PinholeName(before->protocol, before->internal_port) + " for " +
            before->internal_client +
            ", an address pinholes are no longer opened for, cannot be proven ours and is not "
            "deleted; it ends with its lease at " +
            FormatUtcTime(before->ends_at));
      }
      // Asked for even when the record already holds this line's pinhole; the ID returned now is
      // the one recorded. Recording follows each opening at once, so if the third line fails, the
      // first two stay open and recorded.
      const std::int32_t id =
          control.AddPinhole(line.protocol, line.internal_port, context.lease_seconds);
      RecordOpened(context.record,
                   NewRecord(context, id, line, control.HostAddress(), context.lease_seconds));
    }
    // keep renews before half the lease has passed only if it runs that often.
    if (!lines.empty() && context.lease_seconds < 2 * kKeepTimerSeconds &&
        context.notices != nullptr) {
      // With a timer of 300 s the limit is 600 s: a lease of 599 gets the notice, 600 does not.
      // The pinholes are open by now, so a notice that fails must not turn the result into a
      // failure.
      PassOver([&] {
        context.notices->Notice("a lease of " + std::to_string(context.lease_seconds) +
                                " s ends before keep's timer, every " +
                                std::to_string(kKeepTimerSeconds / 60) +
                                " minutes, has run twice: run keep --watch, which renews it "
                                "in time, or ask for " +
                                std::to_string(2 * kKeepTimerSeconds) + " s or more");
      });
    }
    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

std::string ClearPinholes(const PinholeContext& context) {
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  try {
    try {
      LoadPortConfiguration(*config, context.folder);
    } catch (const Failure& failure) {
      // Just a missing file means there is nothing to remove. One that is malformed goes on to the
      // outer handler and becomes the failure document.
      if (!IsNoConfigurationFile(failure)) throw;
      if (context.notices != nullptr) {
        PassOver([&] {
          context.notices->Notice("clear-pinholes: " + NoConfigurationFileNotice(context.folder));
        });
      }
      return SuccessDocument(*config);
    }
    Opened opened = OpenControl(context);
    if (!opened.control) return NoGatewayDocument(config, *opened.no_gateway);
    PinholeControl& control = *opened.control;

    const std::vector<PinholeLine> lines = ReadPinholeLines(*config);
    const GatewayRecordContent recorded =
        lines.empty() ? GatewayRecordContent{} : context.record.Read();
    // With nothing recorded there is nothing to change, so a record that cannot be written does
    // not stop the command.
    if (!recorded.pinholes.empty()) context.record.CheckChange();
    for (const PinholeLine& line : lines) {
      // This looks at the copy read above and merely saves taking the lock; the lookup that
      // decides is made again inside Hold.
      if (FindPinhole(recorded, ProtocolName(line.protocol), line.internal_port) == nullptr) {
        continue;  // none of ours: nothing to delete
      }
      // Under the record's lock, so that a keep pass cannot open it again in between; it is
      // forgotten only once the gateway says it is gone, so a delete that fails is tried again
      // by the next clear.
      const std::string what = PinholeName(ProtocolName(line.protocol), line.internal_port);
      // Tells the handler below on which side of the gateway's deletion a failure fell, as the
      // user must be told different things in the two cases.
      bool deleted = false;
      try {
        context.record.Hold([&](GatewayRecordContent& content) {
          const RecordedPinhole* found =
              FindPinhole(content, ProtocolName(line.protocol), line.internal_port);
          // Another run has forgotten the pinhole since the copy was read, so there is nothing
          // left to do.
          if (found == nullptr) return;
          // A copy, because found points into content, which ForgetPinhole changes below.
          const RecordedPinhole pinhole = *found;
          if (pinhole.unique_id != kNoPinholeId) {
            const PinholeProof proof = ProvePinhole(control, pinhole);
            if (proof.kind == PinholeProof::Kind::kCannotAsk) {
              if (context.notices != nullptr) {
                context.notices->Notice("the " + what + " for " + pinhole.internal_client +
                                        ", an address pinholes are no longer opened for, cannot "
                                        "be proven ours and is not deleted; it ends with its "
                                        "lease at " +
                                        FormatUtcTime(pinhole.ends_at));
              }
            } else {
              // Uses the ID from the proof, not the recorded one, since proving may have opened
              // the pinhole again under a new ID.
              control.DeletePinhole(control.HostAddress(), proof.id);
              deleted = true;
            }
          }
          // Reached after a deletion, for an entry without an ID, and for one of a former address
          // that is left to its lease. A DeletePinhole that throws skips this, which is what keeps
          // the entry for the next try.
          ForgetPinhole(content, pinhole.protocol, pinhole.internal_port);
        });
      } catch (const Failure& failure) {
        if (deleted) {
          throw Failure(failure.number(), "The " + what + " was deleted, but the gateway record " +
                                              context.record.Where() +
                                              " could not be updated, so keep would open it "
                                              "again: run clear-pinholes again: " +
                                              failure.description());
        }
        throw Failure(failure.number(), "The " + what +
                                            " was not deleted, and stays recorded so that "
                                            "clear-pinholes tries it again: " +
                                            failure.description());
      }
    }
    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

// Reads the record and asks the gateway, but changes neither. Rows are collected in a second
// document and joined to the result once every gateway call has succeeded, so a failure midway
// leaves no half-filled list in the result.
std::string QueryPinholes(const PinholeContext& context) {
  AtFirstUse<DorvXml> result = NewDocument(context.documents);
  AtFirstUse<DorvXml> records = NewDocument(context.documents);
  try {
    const GatewayRecordContent recorded = context.record.Read();
    Opened opened = OpenControl(context);
    if (!opened.control) return NoGatewayDocument(result, *opened.no_gateway);
    PinholeControl& control = *opened.control;
    const PinholeFirewallStatus status = control.GetFirewallStatus();

    records->Clear();
    std::int16_t count = 0;
    for (const RecordedPinhole& pinhole : recorded.pinholes) {
      PinholeUse use;
      // An entry without an ID is not asked about and keeps this state, so it is shown as "N".
      PinholeState state = PinholeState::kGone;
      if (pinhole.unique_id != kNoPinholeId) {
        // Asks with the address in the record, which may be a former one of this host. A state
        // that is neither held nor gone is shown as "?", and figures that were not filled in stay
        // empty.
        state = control.CheckPinhole(pinhole.internal_client, pinhole.unique_id, use);
      }
      records->BeginRecord();
      records->SetValue("UniqueID", pinhole.unique_id == kNoPinholeId
                                        ? std::string()
                                        : std::to_string(pinhole.unique_id));
      records->SetValue("Protocol", pinhole.protocol);
      records->SetValue("InternalClient", pinhole.internal_client);
      records->SetValue("InternalPort", std::to_string(pinhole.internal_port));
      records->SetValue("LeaseTime", std::to_string(pinhole.lease_seconds));
      records->SetValue("Ends", FormatUtcTime(pinhole.ends_at));
      records->SetValue("Description", pinhole.description);
      records->SetValue("OnGateway", state == PinholeState::kHeld   ? "Y"
                                     : state == PinholeState::kGone ? "N"
                                                                    : "?");
      records->SetValue("Working", use.working ? std::string(YesNo(*use.working)) : "");
      records->SetValue("Packets", use.packets ? std::to_string(*use.packets) : "");
      records->EndRecord();
      // The sum is made in 64 bits, so that 32767 + 1 reaches ToCount16 as 32768 instead of
      // wrapping to a negative count.
      count = ToCount16(std::int64_t{count} + 1, "the record counter");
    }
    result->SetValue("FirewallEnabled", YesNo(status.enabled));
    result->SetValue("InboundPinholeAllowed", YesNo(status.inbound_allowed));
    result->SetValue("Count", std::to_string(count));
    result->AppendRecordList("Pinholes", *records);
    return result->GetDocumentXml();
  } catch (const Failure& failure) {
    return FailureDocument(*result, failure);
  }
}

// Loading the file, counting its lines and reading the record happen outside any handler, so their
// failures reach the caller. From there on a Failure becomes an entry in missing, and the pass
// goes on where it can.
PinholeKeep KeepPinholes(const PinholeContext& context) {
  PinholeKeep keep;
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  LoadPortConfiguration(*config, context.folder);
  const std::int16_t lines = LineCount(*config);
  if (lines <= 0) return keep;
  GatewayRecordContent recorded = context.record.Read();
  if (recorded.pinholes.empty()) return keep;

  // What to keep: the recorded pinholes of the lines that the file lists, once each.
  std::vector<PinholeLine> wanted;
  for (std::int16_t i = 0; i < lines; ++i) {
    // The handler is inside the loop, so a line that cannot be read is noted and the following
    // lines are still kept.
    try {
      PinholeLine line = ReadPinholeLine(*config, i);
      const RecordedPinhole* pinhole =
          FindPinhole(recorded, ProtocolName(line.protocol), line.internal_port);
      if (pinhole == nullptr) continue;
      // Taken from the recorded leases, not from the context: 3600 then 600 gives 600. It is set
      // before the gateway is searched for, so the caller can schedule the next pass even when no
      // gateway answers.
      keep.shortest_lease =
          std::min(keep.shortest_lease.value_or(pinhole->lease_seconds), pinhole->lease_seconds);
      const bool seen = std::any_of(wanted.begin(), wanted.end(), [&](const PinholeLine& l) {
        return l.internal_port == line.internal_port && l.protocol == line.protocol;
      });
      if (!seen) wanted.push_back(std::move(line));
    } catch (const Failure& failure) {
      keep.missing.push_back("line " + std::to_string(i) + ": " + failure.description());
    }
  }
  // None of the listed lines has a recorded pinhole, so the gateway is not searched for at all.
  if (wanted.empty()) return keep;

  std::unique_ptr<PinholeControl> control;
  try {
    Opened opened = OpenControl(context);
    if (!opened.control) {
      keep.missing.push_back(std::string(kNoIgdFound) + " (error " +
                             ErrorNumberText(*opened.no_gateway) +
                             "): " + std::to_string(wanted.size()) + " pinhole(s) not checked");
      return keep;
    }
    control = std::move(opened.control);
  } catch (const Failure& failure) {
    keep.missing.push_back(failure.description() + ": " + std::to_string(wanted.size()) +
                           " pinhole(s) not checked");
    return keep;
  }

  const std::string host = control->HostAddress();
  for (const PinholeLine& line : wanted) {
    const std::string what = PinholeName(ProtocolName(line.protocol), line.internal_port);
    try {
      // Under the record's lock, on the record as it is now: a clear that ran since it was
      // read has forgotten the pinhole, and it stays closed.
      context.record.Hold([&](GatewayRecordContent& content) {
        const RecordedPinhole* found =
            FindPinhole(content, ProtocolName(line.protocol), line.internal_port);
        if (found == nullptr) return;
        const RecordedPinhole pinhole = *found;
        // What is to be proven: the recorded pinhole, with its address replaced below if the host
        // has moved. The untouched copy still supplies the old address, end and ID for the report.
        RecordedPinhole kept = pinhole;
        std::string how;
        if (pinhole.internal_client != host) {
          // This host's address changed: the old pinhole cannot be proven ours from here, so
          // it is left to end with its lease.
          kept.internal_client = host;
          how = "moved from " + pinhole.internal_client + " (that one ends with its lease at " +
                FormatUtcTime(pinhole.ends_at) + ")";
        }
        const PinholeProof proof = ProvePinhole(*control, kept);
        // A move keeps its own wording even if the proof says reopened. A plain renewal leaves how
        // empty and is therefore not listed in restored.
        if (how.empty() && proof.kind == PinholeProof::Kind::kReopened) {
          how = pinhole.unique_id == kNoPinholeId ? "added again"
                                                  : "added again (the gateway had lost it)";
        }
        // Renews for the lease the pinhole was recorded with, so one opened for 600 s stays at 600
        // s whatever the context's lease is.
        RecordedPinhole renewed = NewRecord(context, proof.id, line, host, pinhole.lease_seconds);
        // NewRecord took the name from the file's line; the recorded description is put back, so
        // renewing does not alter it.
        renewed.description = pinhole.description;
        RecordPinhole(content, renewed);
        if (!how.empty()) {
          keep.restored.push_back(what + " -> [" + host +
                                  "]:" + std::to_string(line.internal_port) + " " + how + ", ID " +
                                  std::to_string(proof.id));
        }
      });
    } catch (const Failure& failure) {
      // Caught for each pinhole, so one that the gateway refuses does not keep the rest from being
      // renewed.
      keep.missing.push_back(what + ": " + failure.description());
    }
  }
  return keep;
}

}  // namespace portwright
