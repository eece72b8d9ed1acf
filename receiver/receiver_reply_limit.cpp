/*
 * Decides whether one reply may go out, using token buckets that no timer tops up: a call first
 * credits the bucket it is about to test for the time since that bucket's last update. The total
 * bucket comes first, then, unless only the total counts, the bucket found by searching the table
 * for the address. Both lie in the caller's reply_limit, which is changed without a lock, so calls
 * on one object must not overlap.
 */
#include "receiver_reply_limit.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace glintraven_receiver {

namespace {
void refill(reply_limit::bucket *bucket, const reply_budget &budget, int64_t now_us) {
    if (now_us > bucket->updated_us) {
        // Fractions are kept: at 20 per second, 50000 us earn 1 token and 10000 us earn 0.2, so
        // frequent calls lose nothing.
        double gained = static_cast<double>(now_us - bucket->updated_us) * budget.per_second / 1e6;
        bucket->tokens = std::min(budget.burst, bucket->tokens + gained);
    }
    // The stamp never moves back, or a clock reading out of order would let the same interval be
    // credited twice.
    bucket->updated_us = std::max(bucket->updated_us, now_us);
}

// The family and address bytes of `address`, an IPv4-mapped IPv6 address as IPv4.
void key_of(const socket_address &address, int *family, uint8_t bytes[16]) {
    // The search compares all 16 bytes, so the 12 after an IPv4 address must be zero.
    std::memset(bytes, 0, 16);
    *family = address.storage.ss_family;
    if (*family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in *>(&address.storage)->sin_addr, 4);
    } else if (*family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            *family = AF_INET;
            std::memcpy(bytes, in6.s6_addr + 12, 4);
        } else {
            std::memcpy(bytes, in6.s6_addr, 16);
        }
    }
}
} // namespace

bool reply_limit_take(reply_limit *limit, const socket_address &to, int64_t now_us,
                      bool total_only) {
    const reply_limit_settings &settings = limit->settings;
    if (!limit->started) {
        limit->started = true;
        // A default bucket holds no tokens, so the first call fills it.
        limit->total = {settings.total.burst, now_us};
    }
    refill(&limit->total, settings.total, now_us);
    if (total_only) {
        if (limit->total.tokens < 1) {
            return false;
        }
        limit->total.tokens -= 1;
        return true;
    }

    int family = 0;
    uint8_t bytes[16];
    key_of(to, &family, bytes);
    auto found = std::find_if(
        limit->sources.begin(), limit->sources.end(), [&](const reply_limit::source &s) {
            return s.family == family && std::memcmp(s.address, bytes, 16) == 0;
        });
    if (found == limit->sources.end()) {
        // At least one entry is allowed even when sources_max is 0, since min_element on an empty
        // table would give nothing to reuse.
        if (limit->sources.size() >= std::max<size_t>(1, settings.sources_max)) {
            // The one unused the longest makes room: its budget is as full as a new one's
            // would be unless it was used within the last burst's worth of time.
            found =
                std::min_element(limit->sources.begin(), limit->sources.end(),
                                 [](const reply_limit::source &a, const reply_limit::source &b) {
                                     return a.budget.updated_us < b.budget.updated_us;
                                 });
        } else {
            limit->sources.emplace_back();
            found = limit->sources.end() - 1;
        }
        found->family = family;
        std::memcpy(found->address, bytes, 16);
        found->budget = {settings.per_source.burst, now_us};
    }
    refill(&found->budget, settings.per_source, now_us);
    if (found->budget.tokens < 1 || limit->total.tokens < 1) {
        return false;
    }
    found->budget.tokens -= 1;
    limit->total.tokens -= 1;
    return true;
}

} // namespace glintraven_receiver
