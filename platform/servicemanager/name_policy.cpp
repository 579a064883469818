// The manager's name policy: parsing the operator's file, and deciding.
//
// Patterns live in two hash maps, exact names and prefixes (keyed by the text
// before the '*'), so the most specific rule for a name is its exact entry, else
// the longest of its at most 128 prefixes that has an entry. Statements with the
// same pattern add to one entry, which is how their lists combine.
#include "name_policy.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "manager_codec.h"
#include "platform/unique_fd.h"

namespace platform::manager {

namespace {

// The kernel's bound on supplementary groups (NGROUPS_MAX).
constexpr size_t kMaxPeerGroups = 65536;

std::vector<std::string_view> wordsOf(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        at = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, at - start));
    }
    return words;
}

// A word from the file as an error message shows it: quoted, printable, short.
std::string quoted(std::string_view word) {
    std::string text = "'";
    for (char c : word.substr(0, 64))
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text + (word.size() > 64 ? "...'" : "'");
}

bool isNameText(std::string_view text) {
    return manager_codec::isValidServiceName(String16(text.data(), text.size()));
}

// A decimal id without a sign or leading zeros; (uint32_t)-1 is no id.
bool parseId(std::string_view text, uint32_t* id) {
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1))
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= UINT32_MAX)
        return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

void addId(std::vector<uint32_t>* ids, uint32_t id) {
    auto at = std::lower_bound(ids->begin(), ids->end(), id);
    if (at == ids->end() || *at != id)
        ids->insert(at, id);
}

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::binary_search(ids.begin(), ids.end(), id);
}

// Adds one WHO word to `grant`; false with *error.
bool addWho(std::string_view word, bool anyoneAllowed, PolicyGrant* grant, std::string* error) {
    if (word == "anyone") {
        if (!anyoneAllowed) {
            *error = "'anyone' cannot be a system user: every uid would share root's room";
            return false;
        }
        grant->anyone = true;
        return true;
    }
    const bool user = word.substr(0, 5) == "user:";
    if (!user && word.substr(0, 6) != "group:") {
        *error = quoted(word) + " is not anyone, user:NAME, user:UID, group:NAME or group:GID";
        return false;
    }
    const std::string_view text = word.substr(user ? 5 : 6);
    uint32_t id = 0;
    if (!parseId(text, &id)) {
        // Resolved now, once: a decision never waits on the user database.
        const std::string name(text);
        if (user) {
            const passwd* entry = name.empty() ? nullptr : getpwnam(name.c_str());
            if (entry == nullptr) {
                *error = "unknown user " + quoted(text);
                return false;
            }
            id = entry->pw_uid;
        } else {
            const group* entry = name.empty() ? nullptr : getgrnam(name.c_str());
            if (entry == nullptr) {
                *error = "unknown group " + quoted(text);
                return false;
            }
            id = entry->gr_gid;
        }
    }
    addId(user ? &grant->uids : &grant->gids, id);
    return true;
}

// Reads a whole regular file of at most kMaxPolicyBytes. False with *error (and
// *missing when there is no such file).
bool readPolicyFile(const std::string& path, std::string* text, bool* missing, std::string* error) {
    *missing = false;
    // A FIFO or a device could block the start for ever: only a regular file will do.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        const int reason = errno;
        // Only nothing at all is missing: a link to nowhere is a mistake to report.
        struct stat link {};
        *missing = reason == ENOENT && lstat(path.c_str(), &link) != 0 && errno == ENOENT;
        *error =
            "cannot read " + path + ": " +
            (reason == ENOENT && !*missing ? "a symbolic link to nothing" : std::strerror(reason));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        return false;
    }
    text->clear();
    char buffer[16384];
    ssize_t n;
    while ((n = read(fd.get(), buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (text->size() + static_cast<size_t>(n) > kMaxPolicyBytes) {
            *error = path + ": larger than " + std::to_string(kMaxPolicyBytes) + " bytes";
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool NamePolicy::parse(std::string_view text, const std::string& source, NamePolicy* out,
                       std::string* error) {
    NamePolicy policy;
    size_t statements = 0;
    for (size_t lineNumber = 1; !text.empty(); ++lineNumber) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string what;
        const std::vector<std::string_view> words =
            line.size() > kMaxPolicyLineBytes ? std::vector<std::string_view>() : wordsOf(line);
        if (line.size() > kMaxPolicyLineBytes)
            what = "line longer than " + std::to_string(kMaxPolicyLineBytes) + " bytes";
        else if (!words.empty() && ++statements > kMaxPolicyStatements)
            what = "more than " + std::to_string(kMaxPolicyStatements) + " statements";
        else if (!words.empty())
            (void)policy.addStatement(words, &what);
        if (!what.empty()) {
            *error = source;
            error->append(":").append(std::to_string(lineNumber)).append(": ").append(what);
            return false;
        }
    }
    for (const auto* rules : {&policy.mExact, &policy.mPrefixes}) {
        for (const auto& [pattern, grant] : *rules)
            policy.mNamedGroups.insert(policy.mNamedGroups.end(), grant.gids.begin(),
                                       grant.gids.end());
    }
    policy.mNamedGroups.insert(policy.mNamedGroups.end(), policy.mSystem.gids.begin(),
                               policy.mSystem.gids.end());
    std::sort(policy.mNamedGroups.begin(), policy.mNamedGroups.end());
    policy.mNamedGroups.erase(std::unique(policy.mNamedGroups.begin(), policy.mNamedGroups.end()),
                              policy.mNamedGroups.end());
    *out = std::move(policy);
    return true;
}

bool NamePolicy::addRegisterStatement(const std::vector<std::string_view>& words,
                                      std::string* error) {
    if (words.size() < 3) {
        *error = "register needs a pattern and at least one user or group";
        return false;
    }
    const std::string_view pattern = words[1];
    const bool prefix = pattern.back() == '*';
    const std::string_view stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
    if ((!prefix || !stem.empty()) && !isNameText(stem)) {
        *error = quoted(pattern) + " is neither a service name nor a prefix ending in '*'";
        return false;
    }
    PolicyGrant& grant = (prefix ? mPrefixes : mExact)[std::string(stem)];
    for (size_t i = 2; i < words.size(); ++i) {
        if (!addWho(words[i], true, &grant, error))
            return false;
    }
    return true;
}

bool NamePolicy::addStatement(const std::vector<std::string_view>& words, std::string* error) {
    const std::string_view keyword = words[0];
    if (keyword == "register")
        return addRegisterStatement(words, error);
    if (keyword == "system") {
        if (words.size() < 2) {
            *error = "system needs at least one user or group";
            return false;
        }
        for (size_t i = 1; i < words.size(); ++i) {
            if (!addWho(words[i], false, &mSystem, error))
                return false;
        }
        return true;
    }
    if (keyword == "personal") {
        if (words.size() != 2 || !isNameText(words[1])) {
            *error = "personal needs one prefix of service name characters";
            return false;
        }
        if (std::find(mPersonal.begin(), mPersonal.end(), words[1]) == mPersonal.end())
            mPersonal.emplace_back(words[1]);
        return true;
    }
    *error = "unknown statement " + quoted(keyword) + " (register, system or personal)";
    return false;
}

bool NamePolicy::load(const std::string& path, NamePolicy* out, std::string* error) {
    std::string text;
    bool missing = false;
    return readPolicyFile(path, &text, &missing, error) && parse(text, path, out, error);
}

bool NamePolicy::loadDefault(NamePolicy* out, std::string* source, std::string* error) {
    std::string text;
    bool missing = false;
    if (readPolicyFile(kDefaultPolicyPath, &text, &missing, error)) {
        *source = kDefaultPolicyPath;
        return parse(text, *source, out, error);
    }
    if (!missing)
        return false;
    *source = "the built-in default";
    return parse(kBuiltInPolicy, "built-in policy", out, error);
}

std::vector<uint32_t> NamePolicy::groupsOf(int fd) const {
    std::vector<uint32_t> kept;
    if (mNamedGroups.empty())
        return kept;  // nothing to look for: no call on every accept
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            for (gid_t gid : groups) {
                if (contains(mNamedGroups, gid))
                    kept.push_back(gid);
            }
            return kept;
        }
        // Too small a buffer: the kernel says how much it needs.
        if (errno != ERANGE || length / sizeof(gid_t) > kMaxPeerGroups)
            break;
        groups.resize(length / sizeof(gid_t));
    }
    // Unreadable: the peer is judged by its uid and gid alone, which can only
    // refuse more, never allow more.
    return kept;
}

namespace {

bool allows(const PolicyGrant& grant, const PolicySubject& subject) {
    if (grant.anyone || contains(grant.uids, subject.uid) || contains(grant.gids, subject.gid))
        return true;
    return std::any_of(subject.groups.begin(), subject.groups.end(),
                       [&](uint32_t gid) { return contains(grant.gids, gid); });
}

}  // namespace

bool NamePolicy::isSystem(const PolicySubject& subject) const {
    return subject.uid == 0 || subject.uid == mOwnerUid || allows(mSystem, subject);
}

bool NamePolicy::mayRegister(const PolicySubject& subject, std::string_view name) const {
    if (subject.uid == 0 || subject.uid == mOwnerUid)
        return true;
    std::string key(name);
    if (auto exact = mExact.find(key); exact != mExact.end())
        return allows(exact->second, subject);
    // A personal name, PREFIX UID '/' REST, is covered as the prefix "PREFIX UID/" is.
    size_t personalLength = 0;
    uint32_t personalUid = 0;
    for (const std::string& prefix : mPersonal) {
        const size_t slash = name.find('/', prefix.size());
        uint32_t uid = 0;
        if (name.substr(0, prefix.size()) == prefix && slash != std::string_view::npos &&
            slash + 1 < name.size() &&
            parseId(name.substr(prefix.size(), slash - prefix.size()), &uid) &&
            slash + 1 > personalLength) {
            personalLength = slash + 1;
            personalUid = uid;
        }
    }
    for (size_t length = name.size() + 1; length-- > 0;) {
        key.resize(length);
        const auto rule = mPrefixes.find(key);
        const bool personal = personalLength != 0 && length == personalLength;
        if (rule != mPrefixes.end() || personal) {
            return (personal && subject.uid == personalUid) ||
                   (rule != mPrefixes.end() && allows(rule->second, subject));
        }
    }
    // No rule covers it: it has not been opened to anyone.
    return isSystem(subject);
}

}  // namespace platform::manager
