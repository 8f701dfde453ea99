// The resolver's host entries: the hosts file with the engine's extended
// lines, consulted before the cache and the server.

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStrBuf.h"
#include "base/time/UniTime.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dns/DNSText.h"
#include "net/sockets/NetUtils.h"

namespace {

using dnstext::isBlank;

// Returns a copy of text with leading and trailing blanks (as dnstext::isBlank judges them)
// removed; an all-blank line gives an empty string, which loadHosts skips.
std::string trimBlanks(const char* text) {
    const char* b = text;
    while (*b && isBlank(*b)) ++b;
    const char* e = b + std::strlen(b);
    while (e > b && isBlank(e[-1])) --e;
    return std::string(b, size_t(e - b));
}

// Precondition: token is not empty, because front() and back() are read before anything else;
// loadHosts tests empty() first. A name that starts with a digit, hyphen or dot, or ends with a
// hyphen or dot, is rejected, and the rest is left to dnstext::isNameText; "3com" fails here,
// while "web-1.local" passes the edge checks.
bool acceptableHost(const std::string& token) {
    const char first = token.front();
    const char last = token.back();
    if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
    if (last == '-' || last == '.') return false;
    return dnstext::isNameText(token);
}

}  // namespace

int64_t DNSClient::hostsFileSize() const { return m_hostsFile.getSize(); }

int DNSClient::getHostsCount() const {
    UniMutexLock lock(m_hostsMutex);
    return int(m_hosts.size());
}

// Builds the new entries in a local list and only then swaps it in under the hosts mutex, so
// lookups never see a half-built list. A missing file returns false and keeps the current entries,
// while a file that cannot be read replaces them with an empty list. Returns true only when at
// least one entry was loaded.
bool DNSClient::loadHosts() {
    if (!m_hostsFile.exists()) return false;
    m_log->info("Hosts: reading entries...");
    const UniStr path = m_hostsFile.getFullPath();
    m_log->debug("Hosts: file full path is \"%s\".", path.c_str());

    // One load time is shared by every record of this pass.
    const uint32_t loadTime = UniTime::currentTimeMillis();
    const int limit = m_hostsLimit;
    const size_t markerLength = std::strlen(HOSTS_MARKER);
    std::vector<DNSResourceRecord*> collected;
    UniRef<ReaderFile> reader(m_hostsFile.openReader());
    if (reader && reader->getLastError() == 0) {
        UniStrBuf raw;
        int lines = 0;
        bool halted = false;
        for (;;) {
            // Two caps end the read: the entries reaching m_hostsLimit, or the lines read reaching
            // twice that. With a limit of 100, reading stops after 200 lines even if only 5 of
            // them gave entries.
            if (int(collected.size()) >= limit || lines >= 2 * limit) {
                halted = true;
                break;
            }
            if (!reader->readLine(raw, 255, true)) break;
            ++lines;
            const std::string line = trimBlanks(raw.c_str());
            if (line.empty()) continue;

            // A comment line is ignored unless it begins with HOSTS_MARKER, compared without
            // regard to case. The text after the marker must parse as one whole record through
            // DNSResourceRecord::fromText; a line that fails is logged and skipped.
            if (line[0] == '#') {
                if (line.size() >= markerLength && strncasecmp(line.c_str(), HOSTS_MARKER, markerLength) == 0) {
                    DNSResourceRecord* record = DNSResourceRecord::fromText(line.c_str() + markerLength, loadTime);
                    if (record) {
                        logRecord(UniLogger::INFO, loadTime, "adding extended", record, true);
                        collected.push_back(record);
                    } else {
                        m_log->error("Hosts: invalid extended configuration string [%s].", line.c_str());
                    }
                }
                continue;
            }

            const std::vector<std::string> t =
                dnstext::splitTokens(std::string_view(line).substr(0, line.find('#')));
            if (t.size() < 2) {
                m_log->error("Hosts: invalid configuration string [%s].", line.c_str());
                continue;
            }
            const uint32_t address = NetUtils::parseIPv4Address(t[0].c_str());
            // The address must be dotted IPv4 text that is neither all zero bits nor all one bits.
            if (!NetUtils::isIPv4Address(t[0].c_str()) || address == 0 || address == 0xFFFFFFFFu) {
                m_log->error("Hosts: invalid IPv4 [%s] in configuration string [%s].", t[0].c_str(), line.c_str());
                continue;
            }
            // The first name token is the host name and the later ones are aliases; each accepted
            // token gets its own record carrying the line's address. An empty token abandons the
            // rest of the line, while an IP-looking or malformed token is skipped on its own.
            for (size_t i = 1; i < t.size(); ++i) {
                const bool isName = i == 1;
                if (t[i].empty()) {
                    m_log->error("Hosts: empty host%s in configuration string [%s].", isName ? "name" : " alias",
                                 line.c_str());
                    break;
                }
                if (NetUtils::isIPv4Address(t[i].c_str())) {
                    m_log->warn("Hosts: skipping IP [%s] to IP [%s] mapping in configuration string [%s].",
                                t[i].c_str(), t[0].c_str(), line.c_str());
                    continue;
                }
                if (!acceptableHost(t[i])) {
                    m_log->error("Hosts: invalid host%s [%s] in configuration string [%s].", isName ? "name" : " alias",
                                 t[i].c_str(), line.c_str());
                    continue;
                }
                auto* a = new DNSRDataA();
                a->setAddress(address);
                auto* record = new DNSResourceRecord(t[i].c_str(), 1, 0, loadTime, a);
                logRecord(UniLogger::INFO, loadTime, isName ? "adding name    " : "adding alias   ", record, true);
                collected.push_back(record);
                // The entry cap is checked per token as well, so a line with many aliases cannot
                // overshoot it; the outer check then marks the read as halted.
                if (int(collected.size()) >= limit) break;
            }
        }
        if (halted) m_log->info("Hosts: parsing halted at %d entries.", limit);
    }

    std::vector<DNSResourceRecord*> old;
    {
        UniMutexLock lock(m_hostsMutex);
        old.swap(m_hosts);
        m_hosts = collected;
    }
    // The old records are released after the lock is dropped, so lookups are not held up by the
    // release.
    for (DNSResourceRecord* r : old) r->release();
    const int count = int(collected.size());
    m_log->info("Hosts: update completed (%d entr%s, max=%d).", count, count == 1 ? "y" : "ies", limit);
    return count > 0;
}

// Empties the entries the same way loadHosts replaces them: swap under the lock, release after it.
void DNSClient::clearHosts() {
    std::vector<DNSResourceRecord*> old;
    {
        UniMutexLock lock(m_hostsMutex);
        old.swap(m_hosts);
    }
    for (DNSResourceRecord* r : old) r->release();
}

// Adds every entry whose type and class match and whose name equals name ignoring case; the length
// comparison is a cheap filter before the case-insensitive one. A null name is treated as empty.
// The hosts mutex is held for the whole scan, so a concurrent loadHosts waits for it. Returns
// whether anything was added.
bool DNSClient::lookupHosts(const char* name, int type, int cls, DNSResourceRecordArray& out) {
    if (!name) name = "";
    UniMutexLock lock(m_hostsMutex);
    const int length = int(std::strlen(name));
    bool found = false;
    for (DNSResourceRecord* r : m_hosts) {
        if (r->getType() != type || r->getClass() != cls || r->getName().length() != length ||
            !r->getName().equalsIgnoreCase(name))
            continue;
        logRecord(UniLogger::DEBUG, 0, "found record   ", r, true);
        out.add(r);
        found = true;
    }
    return found;
}
