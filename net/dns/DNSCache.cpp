// The resolver's cache of answers and negative entries.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "base/logging/UniLogger.h"
#include "base/strings/UniStrBuf.h"
#include "base/time/UniTime.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

// Lower-cases each byte with std::tolower; null gives an empty string.
std::string lowerName(const char* name) {
    std::string s(name ? name : "");
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string DNSClient::cacheKey(const UniStr& name, int type, int cls) {
    std::string key = lowerName(name.c_str());
    key.push_back('\0');
    key += std::to_string(type);
    key.push_back('/');
    key += std::to_string(cls);
    return key;
}

// A record is usable for min(TTL, m_ttlCeiling) seconds after arrival, and the unsigned difference
// stays right across a wrap of the 32-bit millisecond clock. With TTL 300 and ceiling 60, a record
// that arrived at 4294967000 is 496 ms old at 200, so still valid, and expires once 60000 ms have
// passed.
bool DNSClient::isRecordValid(const DNSResourceRecord* record, uint32_t nowMs) const {
    if (!record || record->getTTL() < 1) return false;
    const uint32_t ttl = uint32_t(std::min(record->getTTL(), m_ttlCeiling.load()));
    return nowMs - record->getArrivalTime() < ttl * 1000u;
}

int DNSClient::getCacheSize() const {
    UniMutexLock lock(m_cacheMutex);
    return int(m_cache.size());
}

// The caller holds m_cacheMutex. Removes the list iterator from its key's vector, drops the key
// once the vector is empty, then erases the list node; the record's reference is left for the
// caller to release.
void DNSClient::cacheErase(CacheList::iterator it) {
    auto idx = m_cacheIndex.find(cacheKey((*it)->getName(), (*it)->getType(), (*it)->getClass()));
    if (idx != m_cacheIndex.end()) {
        auto& v = idx->second;
        v.erase(std::remove(v.begin(), v.end(), it), v.end());
        if (v.empty()) m_cacheIndex.erase(idx);
    }
    m_cache.erase(it);
}

// Collects the unexpired records for the key and removes the expired ones; the index is read under
// the lock and the count logged after it is released.
int DNSClient::lookupCache(const char* name, int type, int cls, DNSResourceRecordArray& out) {
    if (!name) name = "";
    int added = 0;
    {
        UniMutexLock lock(m_cacheMutex);
        auto idx = m_cacheIndex.find(cacheKey(UniStr(name), type, cls));
        if (idx != m_cacheIndex.end()) {
            const uint32_t t = UniTime::currentTimeMillis();
            // A copy: removing expired records changes the index.
            const std::vector<CacheList::iterator> entries = idx->second;
            for (CacheList::iterator it : entries) {
                DNSResourceRecord* record = *it;
                if (isRecordValid(record, t)) {
                    logRecord(UniLogger::DEBUG, t, "found record   ", record, false);
                    out.add(record);
                    ++added;
                } else {
                    logRecord(UniLogger::DEBUG, t, "expired record ", record, false);
                    // cacheRemove takes m_cacheMutex again while this lock is held, and releases
                    // the cache's reference to the record.
                    cacheRemove(record);
                }
            }
        }
    }
    m_log->debug("Found %d record%s in cache.", added, added == 1 ? "" : "s");
    return added;
}

// Takes only decoded records of the asked type and class whose name matches ignoring case;
// comparing lengths first rejects most names cheaply.
int DNSClient::lookupAnswer(const char* name, int type, int cls, const DNSResponse* response,
                            DNSResourceRecordArray& out) {
    if (!response) return 0;
    if (!name) name = "";
    // Answer section only: authority and additional records are the
    // server's hints, not answers to our question.
    int added = 0;
    for (int i = 0; i < response->getAnswerCount(); ++i) {
        DNSResourceRecord* r = response->getAnswer(i);
        if (r && r->hasDecodedData() && r->getType() == type && r->getClass() == cls &&
            r->getName().length() == int(strlen(name)) &&
            r->getName().equalsIgnoreCase(name)) {
            out.add(r);
            ++added;
        }
    }
    m_log->debug("Found %d record%s in remote answer.", added, added == 1 ? "" : "s");
    return added;
}

// The response's answers win; the cache is consulted only when they gave nothing, so one result
// never mixes the two.
int DNSClient::lookup(const char* name, int type, int cls, const DNSResponse* response, DNSResourceRecordArray& out) {
    int n = lookupAnswer(name, type, cls, response, out);
    if (n == 0) n = lookupCache(name, type, cls, out);
    return n;
}

// Grows a set of lower-cased names from the asked name through the CNAME targets of owners already
// in it, until a pass adds nothing. With name a and answers b CNAME c, then a CNAME b, the first
// pass adds only b, the second c, the third nothing; owner c is then on the chain.
bool DNSClient::onCnameChain(const DNSResponse* response, const char* name, const UniStr& owner) const {
    std::set<std::string> chain{lowerName(name)};
    // Each pass adds the targets of CNAMEs whose owner is already on the
    // chain; a chain cannot be longer than the answer section.
    for (int pass = 0; pass <= response->getAnswerCount(); ++pass) {
        bool grew = false;
        for (int i = 0; i < response->getAnswerCount(); ++i) {
            const DNSResourceRecord* r = response->getAnswer(i);
            // Type 5 is CNAME; the dynamic_cast below also skips record data of any other class.
            if (!r || r->getType() != 5 || !chain.count(lowerName(r->getName().c_str()))) continue;
            const auto* cname = dynamic_cast<const DNSRDataCNAME*>(r->getRData());
            if (cname && !cname->getCName().isEmpty()) grew = chain.insert(lowerName(cname->getCName().c_str())).second || grew;
        }
        if (!grew) break;
    }
    return chain.count(lowerName(owner.c_str())) > 0;
}

// Returns false only for a missing response, a missing question or a truncated response; true does
// not mean any record was stored.
bool DNSClient::cacheAnswers(const DNSResponse* response) {
    if (!response) return false;
    const DNSQuestion* question = response->questionAt(0);
    // Only answers on the asked name's alias chain are kept: anything else
    // in a response could plant addresses for names nobody asked about.
    if (!question || response->isTruncated()) return false;
    // Walks the answers backwards so that, as cacheAdd pushes to the front, the first answer ends
    // up newest.
    for (int i = response->getAnswerCount() - 1; i >= 0; --i) {
        DNSResourceRecord* r = response->getAnswer(i);
        // Undecoded, zero-TTL and negative answers are never cached from a response.
        if (!r || !r->hasDecodedData() || r->getTTL() < 1 || r->isNegative()) continue;
        if (!onCnameChain(response, question->getName().c_str(), r->getName())) continue;
        cacheAdd(r);
    }
    return true;
}

// Stamps the arrival time, even on a record that then is not stored. Then either refreshes an
// equal cached record or puts a new one at the front of both the list and its key's vector, taking
// a reference with addRef.
bool DNSClient::cacheAdd(DNSResourceRecord* record) {
    if (!record) return false;
    const uint32_t t = UniTime::currentTimeMillis();
    record->setArrivalTime(t);
    UniMutexLock lock(m_cacheMutex);
    const std::string key = cacheKey(record->getName(), record->getType(), record->getClass());
    auto idx = m_cacheIndex.find(key);
    if (idx != m_cacheIndex.end()) {
        auto& entries = idx->second;
        for (size_t i = 0; i < entries.size(); ++i) {
            CacheList::iterator it = entries[i];
            // An equal record with a nonzero result leaves the cached one as it is, and the call
            // still returns true.
            if (!(*it)->equals(record)) continue;
            if (record->getResult() == 0) {
                logRecord(UniLogger::DEBUG, t, "updating record", record, false);
                DNSResourceRecord* old = *it;
                // When a different but equal object replaces the cached one, the new one gains its
                // reference before the old one loses its own.
                if (old != record) {
                    record->addRef();
                    *it = record;
                    old->release();
                }
                // splice moves the node without invalidating it, so the stored iterator stays
                // good; the vector is then reordered to match.
                m_cache.splice(m_cache.begin(), m_cache, it);
                entries.erase(entries.begin() + long(i));
                entries.insert(entries.begin(), it);
            }
            return true;
        }
    }
    logRecord(UniLogger::DEBUG, t, "adding record  ", record, false);
    // Leaves room for one: with m_cacheLimit 100 and 100 records, the call targets 99 and removes
    // one expired record or, failing that, the oldest.
    limitCache(m_cacheLimit - 1, false);
    record->addRef();
    m_cache.push_front(record);
    auto& entries = m_cacheIndex[key];
    entries.insert(entries.begin(), m_cache.begin());
    return true;
}

// Removes every index entry pointing at this object; the references are released after the lock is
// dropped, one per entry removed.
bool DNSClient::cacheRemove(DNSResourceRecord* record) {
    if (!record) return false;
    int removed = 0;
    {
        UniMutexLock lock(m_cacheMutex);
        auto idx = m_cacheIndex.find(cacheKey(record->getName(), record->getType(), record->getClass()));
        if (idx != m_cacheIndex.end()) {
            // A copy, because cacheErase edits the vector being walked.
            const std::vector<CacheList::iterator> entries = idx->second;
            for (CacheList::iterator it : entries) {
                if (*it != record) continue;
                cacheErase(it);
                ++removed;
            }
        }
    }
    for (int i = 0; i < removed; ++i) record->release();
    return removed > 0;
}

// Without force, returns at once unless the cache holds more than limit; with force, every expired
// record is swept before the size is checked. Expired records go first, oldest first, then the
// oldest of the rest until the size fits.
void DNSClient::limitCache(int limit, bool force) {
    UniMutexLock lock(m_cacheMutex);
    int count = int(m_cache.size());
    int excess = count - limit;
    if (excess <= 0 && !force) return;
    if (force)
        m_log->info("Cache: removing all expired records (current=%d).", count);
    else
        m_log->info("Cache: limiting to %d elements (current=%d).", limit, count);

    const uint32_t t = UniTime::currentTimeMillis();
    int expired = 0;
    // Walks from the back, where the oldest records sit.
    for (auto it = m_cache.end(); it != m_cache.begin();) {
        --it;
        DNSResourceRecord* record = *it;
        if (isRecordValid(record, t)) continue;
        logRecord(UniLogger::DEBUG, t, "expired record ", record, false);
        auto victim = it;
        ++it;  // stays valid: only the victim goes
        cacheErase(victim);
        record->release();
        --excess;
        ++expired;
        // Without force the sweep stops as soon as enough records have gone.
        if (!force && excess <= 0) break;
    }
    if (excess <= 0) {
        m_log->info("Cache: done (expired: %d).", expired);
        return;
    }
    if (force) m_log->info("Cache: limiting to %d elements (current=%d).", limit, int(m_cache.size()));
    if (excess == 1)
        m_log->info("Cache: removing the oldest record.");
    else
        m_log->info("Cache: removing the %d oldest records.", excess);
    int old = 0;
    // Removes from the back until the size fits; excess above only sizes the log message.
    while (int(m_cache.size()) > limit && !m_cache.empty()) {
        auto last = std::prev(m_cache.end());
        DNSResourceRecord* record = *last;
        logRecord(UniLogger::DEBUG, t, "removing record", record, false);
        cacheErase(last);
        record->release();
        ++old;
    }
    m_log->info("Cache: done (expired: %d old:%d).", expired, old);
}

// Stores a negative record for a failed or empty lookup. With code 0, a response holding an answer
// of the asked type and class makes this a no-op, as does a negative TTL below 1.
void DNSClient::cacheNegative(const char* name, int type, int cls, int code, const DNSResponse* response) {
    if (!name) name = "";
    if (code == 0 && response) {
        for (int i = 0; i < response->getAnswerCount(); ++i) {
            const DNSResourceRecord* r = response->getAnswer(i);
            if (r && r->getType() == type && r->getClass() == cls) return;
        }
    }
    const int ttl = m_negativeTTL.load();
    if (ttl < 1) return;
    auto* record = new DNSResourceRecord(name, cls, ttl, 0, DNSRData::create(type, -1));
    record->setType(type);
    record->setNegative(true);
    record->setResult(code);
    m_log->debug("Query: no answer found %p %6s %5s [%s].", static_cast<void*>(record),
                 DNSResourceRecord::getClassName(cls), DNSResourceRecord::getTypeName(type), name);
    // cacheAdd takes its own reference with addRef, so the cache keeps the record past this
    // release.
    cacheAdd(record);
    record->release();
}

// Copies the records to out, leaving negative ones out when skipNegative is set. Returns no error
// for an empty list or when any record has result 0, else the result of the first record.
int DNSClient::copyRecords(const DNSResourceRecordArray& records, bool skipNegative, DNSResourceRecordArray& out) {
    const int count = records.getCount();
    if (count == 0) return DNS_RESULT_NO_ERROR;
    bool success = false;
    for (int i = 0; i < count; ++i) {
        DNSResourceRecord* r = records.get(i);
        if (!r) continue;
        if (!(skipNegative && r->isNegative())) out.add(r);
        if (r->getResult() == 0) success = true;
    }
    return success ? DNS_RESULT_NO_ERROR : records.get(0)->getResult();
}

// Formats the record only when the level is enabled; nowMs 0 means the current time is read here.
void DNSClient::logRecord(int level, uint32_t nowMs, const char* label, const DNSResourceRecord* record,
                          bool fromHosts) {
    if (!m_log->isEnabled(level)) return;
    if (nowMs == 0) nowMs = UniTime::currentTimeMillis();
    UniStrBuf text;
    text.append(fromHosts ? "Hosts: " : "Cache: ");
    text.append(label);
    if (!record) {
        text.appendFormat(" <NULL> now=%08d.", int(nowMs));
    } else {
        text.appendFormat(" %p %6s %5s", static_cast<const void*>(record),
                          DNSResourceRecord::getClassName(record->getClass()),
                          DNSResourceRecord::getTypeName(record->getType()));
        text.appendFormat(" now=%8d arrival=%8d TTL=%8d [", int(nowMs), int(record->getArrivalTime()),
                          record->getTTL());
        text.append(record->getName());
        if (record->isNegative()) {
            text.append("] result=");
            text.append(getResultName(record->getResult()));
            text.append(".");
        } else if (record->getRData()) {
            text.append("] ");
            text.append(record->getRData()->toString(false));
            text.append(".");
        } else {
            text.append("] <?>.");
        }
    }
    m_log->log(level, text);
}
