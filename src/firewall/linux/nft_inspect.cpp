/*
 * Reads the kernel's nftables ruleset and reduces it to a KernelView. ListKernelRuleset fetches
 * the JSON text and InspectRuleset parses it in two passes. The first records our own table's
 * fingerprint, port sets and outline, and notes for the chains of each table whether they drop and
 * where they jump. The second starts at the input-hook chains of other tables and follows those
 * jumps to find the ones that can drop a packet; it has to wait for the first, since a jump can
 * lead to a chain whose rules are listed later.
 */
#include "firewall/linux/nft_inspect.h"

#include <jansson.h>
#include <nftables/libnftables.h>

#include <deque>
#include <memory>

#include "core/failure.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/nft_ruleset.h"

namespace portwright::fw {
namespace {

// Only the root is owned. What json_object_get and json_array_get return is borrowed from it and
// stays valid no longer than the root does.
struct JsonFree {
  void operator()(json_t* json) const { json_decref(json); }
};

// jansson's getters pass a null or wrongly typed value on as null, so a missing member reads as an
// empty string: a chain without a hook simply has hook "".
std::string Text(const json_t* object, const char* key) {
  const char* value = json_string_value(json_object_get(object, key));
  return value != nullptr ? value : "";
}

// What one rule can do to a packet: whether it drops or rejects anywhere in it (a verdict map
// included), and which chains it jumps or goes to.
void Verdicts(const json_t* node, bool& drops, std::vector<std::string>& targets) {
  // Verdicts can sit at any depth, so the whole expression is walked. A map that sends port 22 to
  // {"accept": null} and port 23 to {"drop": null} sets drops; the conditions of a rule are not
  // weighed.
  if (json_is_array(node)) {
    std::size_t index;
    json_t* item;
    json_array_foreach(node, index, item) Verdicts(item, drops, targets);
    return;
  }
  if (!json_is_object(node)) return;
  const char* key;
  json_t* value;
  // The cast is there for the macro, which wants a non-const pointer; nothing is modified.
  json_object_foreach(const_cast<json_t*>(node), key, value) {
    const std::string_view name = key;
    if (name == "drop" || name == "reject") drops = true;
    if (name == "jump" || name == "goto") targets.push_back(Text(value, "target"));
    Verdicts(value, drops, targets);
  }
}

// Sums up all rules of one chain: a single dropping rule sets drops, and targets may hold repeats.
struct Chain {
  bool input_hook = false;
  bool policy_drop = false;
  bool drops = false;
  std::vector<std::string> targets;
};

// The map sorts chains by name, so order is kept beside it to report them as the listing has them.
struct Table {
  std::string family, name;
  std::vector<std::string> order;  // chain names as listed
  std::map<std::string, Chain> chains;
};

}  // namespace

KernelView InspectRuleset(std::string_view json) {
  json_error_t error;
  // json_loadb takes a length, so the view need not end in a null character.
  const std::unique_ptr<json_t, JsonFree> root(
      json_loadb(json.data(), json.size(), JSON_DECODE_ANY, &error));
  const json_t* items = root ? json_object_get(root.get(), "nftables") : nullptr;
  // One test covers text that did not parse, a root that is not an object and a missing list, as
  // each leaves items null or not an array.
  if (!json_is_array(items)) {
    throw Failure(error::kInvalidData,
                  std::string("the kernel's nftables listing could not be read: ") +
                      (root ? "no nftables list" : error.text));
  }
  KernelView view;
  std::vector<Table> tables;
  // Finds a table or adds it. Adding may move the vector's elements, so a returned reference must
  // not be kept beyond the next call; the loop below fetches it anew for each item.
  const auto table_of = [&tables](const std::string& family, const std::string& name) -> Table& {
    for (auto& t : tables) {
      if (t.family == family && t.name == name) return t;
    }
    tables.push_back(Table{family, name, {}, {}});
    return tables.back();
  };
  std::size_t index;
  json_t* item;
  // Items of other kinds, such as the metainfo header, match no branch and are ignored.
  json_array_foreach(items, index, item) {
    if (const json_t* table = json_object_get(item, "table")) {
      const std::string family = Text(table, "family"), name = Text(table, "name");
      if (family == kTableFamily && name == kTableName) view.has_our_table = true;
      table_of(family, name);
    } else if (const json_t* set = json_object_get(item, "set")) {
      if (Text(set, "family") != kTableFamily || Text(set, "table") != kTableName) continue;
      const std::string name = Text(set, "name");
      const json_t* elements = json_object_get(set, "elem");
      std::size_t i;
      json_t* element;
      if (name == "fingerprint") {
        json_array_foreach(elements, i, element) {
          const json_t* parts = json_object_get(element, "concat");
          if (json_array_size(parts) != 2) continue;
          // Reverses FingerprintElement, which writes the upper 32 bits first: [1, 2] becomes (1
          // << 32) | 2 = 4294967298. Without elements the loop does not run and the fingerprint
          // stays unset, which differs from any expected value.
          view.fingerprint =
              (static_cast<std::uint64_t>(json_integer_value(json_array_get(parts, 0))) << 32) |
              static_cast<std::uint32_t>(json_integer_value(json_array_get(parts, 1)));
        }
        continue;
      }
      // The entry is made even for a set without elements, so that an emptied set still shows up
      // when port_sets is compared with the expected ones.
      auto& ports = view.port_sets[name];
      json_array_foreach(elements, i, element) {
        if (json_is_integer(element)) {
          ports.insert(static_cast<std::uint16_t>(json_integer_value(element)));
        }
      }
    } else if (const json_t* chain = json_object_get(item, "chain")) {
      Table& table = table_of(Text(chain, "family"), Text(chain, "table"));
      const std::string name = Text(chain, "name");
      if (table.family == kTableFamily && table.name == kTableName) {
        // The wording must stay identical to what RenderTable puts in its outline, for instance
        // "chain input drop" and "rule input established", because Difference compares the two
        // lists for equality.
        view.outline.push_back("chain " + name + " " + Text(chain, "policy"));
      }
      Chain& c = table.chains[name];
      table.order.push_back(name);
      c.input_hook = Text(chain, "hook") == "input";
      c.policy_drop = Text(chain, "policy") == "drop";
    } else if (const json_t* rule = json_object_get(item, "rule")) {
      Table& table = table_of(Text(rule, "family"), Text(rule, "table"));
      if (table.family == kTableFamily && table.name == kTableName) {
        view.outline.push_back("rule " + Text(rule, "chain") + " " + Text(rule, "comment"));
      }
      // A chain first met here gets an entry in chains but not in order, so it can be a jump's
      // target but not a starting point.
      Chain& c = table.chains[Text(rule, "chain")];
      Verdicts(json_object_get(rule, "expr"), c.drops, c.targets);
    }
  }

  for (const Table& table : tables) {
    if (table.family == kTableFamily && table.name == kTableName) continue;
    // Only these families see the packets of the input hook that reach our table.
    if (table.family != "ip" && table.family != "ip6" && table.family != "inet") continue;
    for (const std::string& name : table.order) {
      const Chain& base = table.chains.at(name);
      if (!base.input_hook) continue;
      // A drop policy settles the matter, so the rules are not searched and the chain is reported
      // once.
      if (base.policy_drop) {
        view.dropping.push_back({table.family, table.name, name, "its policy is drop"});
        continue;
      }
      // A drop or reject in the chain or in any chain it jumps or goes to.
      std::set<std::string> seen{name};
      // Breadth-first search over the jumps. With input jumping to a, and a to b, where b drops,
      // the queue yields input, a, b, and the reason names b. The seen set visits each chain once,
      // which also ends the search when chains refer to each other in a circle.
      std::deque<std::string> next{name};
      while (!next.empty()) {
        const std::string current = next.front();
        next.pop_front();
        const auto found = table.chains.find(current);
        if (found == table.chains.end()) continue;
        if (found->second.drops) {
          view.dropping.push_back({table.family, table.name, name,
                                   current == name ? "a rule in it drops or rejects"
                                                   : "a rule in chain " + current +
                                                         ", which it jumps to, drops or rejects"});
          // The first dropping chain is enough; going on would report the same base chain again.
          break;
        }
        for (const auto& target : found->second.targets) {
          if (seen.insert(target).second) next.push_back(target);
        }
      }
    }
  }
  return view;
}

std::string ListKernelRuleset() {
  // Without the right libnftables 1.0 writes "Operation not permitted (you must be root)" to
  // standard error itself, past its error buffer; it is not asked at all then.
  if (!HasNetAdminCapability()) {
    throw Failure(error::kAccessDenied,
                  "access denied: listing the kernel's nftables ruleset needs CAP_NET_ADMIN");
  }
  struct nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (ctx == nullptr) throw Failure(error::kUnspecified, "cannot create a libnftables context");
  // The flag selects the JSON form that InspectRuleset reads, and buffering keeps output and
  // errors in the context instead of the process's standard streams.
  nft_ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  const int rc = nft_run_cmd_from_buffer(ctx, "list ruleset");
  std::string text;
  // The buffers belong to the context, so output and error text are copied before it is freed.
  if (const char* out = nft_ctx_get_output_buffer(ctx)) text = out;
  std::string errors;
  if (rc != 0) {
    const char* err = nft_ctx_get_error_buffer(ctx);
    errors = err != nullptr ? err : "no error text from libnftables";
  }
  // Comes before the throw, so that the context is released whether or not the command succeeded.
  nft_ctx_free(ctx);
  if (rc != 0) {
    throw Failure(error::kUnspecified, "cannot list the kernel's nftables ruleset: " + errors);
  }
  return text;
}

}  // namespace portwright::fw
