// Who may register which service names: the manager's name policy.
//
// The operator's policy file is parsed once at start (load(), parse()); an error
// names the file, the line and what is wrong, and stops the manager. A decision
// then costs a few hash lookups and reads nothing: user and group names were
// resolved to ids at load time, and a registrant's groups were read from its
// connection when it was accepted (groupsOf()).
//
// The file, one statement a line ('#' starts a comment):
//   register PATTERN WHO...   PATTERN is a service name, or a prefix ending in '*'
//                             ('*' alone: every name)
//   system WHO...             users and groups whose services count as system
//                             services (they share root's reserved room)
//   personal PREFIX           uid U may register PREFIX U/NAME, and no one else
// WHO is anyone, user:NAME, user:UID, group:NAME or group:GID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::manager {

// Where the installed policy lives; when it does not exist, kBuiltInPolicy applies.
constexpr const char* kDefaultPolicyPath = "/etc/orvex/servicemanager.policy";
// The installed default's text (config/servicemanager.policy), compiled in.
extern const char* const kBuiltInPolicy;

// Bounds on the file: it is the operator's, but a mistake (a binary file, a
// generated rule per name gone wrong) should fail clearly rather than cost memory.
constexpr size_t kMaxPolicyBytes = 1u << 20;
constexpr size_t kMaxPolicyLineBytes = 4096;
constexpr size_t kMaxPolicyStatements = 4096;

// Whom a statement names.
struct PolicyGrant {
    bool anyone = false;
    std::vector<uint32_t> uids;  // sorted
    std::vector<uint32_t> gids;  // sorted
};

// A registrant as the policy sees it.
struct PolicySubject {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;  // supplementary groups (only those the policy names)
};

class NamePolicy {
  public:
    // No rules: only root and the manager's own uid register.
    NamePolicy() = default;

    // Parses `text`. False with *error as "SOURCE:LINE: what is wrong".
    [[nodiscard]] static bool parse(std::string_view text, const std::string& source,
                                    NamePolicy* out, std::string* error);
    // Reads and parses the file at `path`. False with *error naming the file (and
    // the line, for a syntax error).
    [[nodiscard]] static bool load(const std::string& path, NamePolicy* out, std::string* error);
    // The policy the manager runs with when no file is given: the installed
    // default, or the built-in one when that does not exist. *source names which.
    [[nodiscard]] static bool loadDefault(NamePolicy* out, std::string* source, std::string* error);

    // The uid that, besides root, may always register: the one the manager runs
    // as, whose instance it is (a private manager's user). Default 0.
    void setOwnerUid(uint32_t uid) { mOwnerUid = uid; }

    // The supplementary groups of the process at the other end of `fd`, as the
    // kernel recorded them at connect time (SO_PEERGROUPS), keeping only those the
    // policy names: what a connection must remember for later decisions is
    // bounded by the policy, not by the peer. Empty when they cannot be read.
    std::vector<uint32_t> groupsOf(int fd) const;

    // Root, the owner, or a user or group of a `system` statement.
    bool isSystem(const PolicySubject& subject) const;
    // Whether `subject` may register `name` (a valid service name).
    bool mayRegister(const PolicySubject& subject, std::string_view name) const;

  private:
    // Adds one statement's words; false with *error saying what is wrong.
    bool addStatement(const std::vector<std::string_view>& words, std::string* error);
    // "register PATTERN WHO...".
    bool addRegisterStatement(const std::vector<std::string_view>& words, std::string* error);

    std::unordered_map<std::string, PolicyGrant> mExact;
    std::unordered_map<std::string, PolicyGrant> mPrefixes;  // by the text before the '*'
    std::vector<std::string> mPersonal;
    PolicyGrant mSystem;
    std::vector<uint32_t> mNamedGroups;  // sorted: every gid any statement names
    uint32_t mOwnerUid = 0;
};

}  // namespace platform::manager
