// The receivers' shared module without a network: the allow list, the listening address,
// the mapping and the output's rate lines, thinning and darkness, read back through the
// stream reader's own word of what a line is.
#include "receiver_identity.h"
#include "receiver_options.h"
#include "receiver_output.h"
#include "receiver_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <vector>

using namespace glintraven_receiver;

namespace {
socket_address ipv4_peer(const char *text, uint16_t port = 9) {
    socket_address address;
    EXPECT_TRUE(parse_listen_address(text, port, &address)) << text;
    return address;
}

TEST(allow_list, parses_networks_and_refuses_bad_text) {
    struct accepted_case {
        const char *text;
        int family;
        unsigned prefix;
    };
    for (const accepted_case &c : std::vector<accepted_case>{{"192.0.2.0/24", AF_INET, 24},
                                                             {"10.1.2.3", AF_INET, 32},
                                                             {"0.0.0.0/0", AF_INET, 0},
                                                             {"2001:db8::/32", AF_INET6, 32},
                                                             {"::1", AF_INET6, 128},
                                                             {"fe80::/10", AF_INET6, 10}}) {
        allow_network network;
        ASSERT_TRUE(parse_allow_network(c.text, &network)) << c.text;
        EXPECT_EQ(network.family, c.family) << c.text;
        EXPECT_EQ(network.prefix, c.prefix) << c.text;
    }
    for (const char *bad : {"", "/24", "192.0.2.0/", "192.0.2.0/33", "::/129", "192.0.2.0/-1",
                            "192.0.2.0/+8", "192.0.2.0/ 8", "192.0.2.0/8x", "192.0.2", "host.lan",
                            "192.0.2.0/0008", "1.2.3.4/24/8"}) {
        allow_network network;
        EXPECT_FALSE(parse_allow_network(bad, &network)) << bad;
    }
}

TEST(receiver_options, endpoints_are_a_port_with_an_optional_numeric_address) {
    const std::pair<const char *, const char *> accepted[] = {
        {"9000", "127.0.0.1:9000"},
        {"0.0.0.0:1", "0.0.0.0:1"},
        {"[::1]:65535", "[::1]:65535"},
        {"::1:7000", "[::1]:7000"}, // the last colon parts the port
    };
    for (const auto &[text, shown] : accepted) {
        socket_address address;
        ASSERT_TRUE(parse_endpoint(text, &address)) << text;
        EXPECT_EQ(socket_address_text(address), shown);
    }
    for (const char *bad : {"", "0", "65536", "+90", "host:9000", "127.0.0.1:", "[::1]", ":9000x",
                            "127.0.0.1 :9000"}) {
        socket_address address = ipv4_peer("192.0.2.1", 5);
        EXPECT_FALSE(parse_endpoint(bad, &address)) << bad;
        EXPECT_EQ(socket_address_text(address), "192.0.2.1:5") << bad;
    }
}

// The appliers through a table as the programs have it: the values land in their fields and
// a refusal carries the program's own words.
TEST(receiver_options, allow_and_endpoint_options_fill_their_fields_once) {
    struct settings {
        std::vector<allow_network> allow;
        socket_address osc;
        bool osc_given = false;
        std::string osc_text;
    };
    auto parse = [](std::vector<std::string> words, settings *s, std::string *err) {
        const std::vector<glintraven_options::long_option> table = {
            {"allow", 0, "CIDR", "", "", allow_into(&s->allow, allow_cidr_form)},
            {"osc", 0, "[ADDRESS:]PORT", "", "",
             endpoint_into("osc", &s->osc, &s->osc_given, &s->osc_text)},
        };
        words.insert(words.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        testing::internal::CaptureStderr();
        glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
            static_cast<int>(argv.size()), argv.data(), table,
            glintraven_options::operands_rule::none, [](FILE *) {}, 2);
        *err = testing::internal::GetCapturedStderr();
        return parsed;
    };
    settings s;
    std::string err;
    EXPECT_FALSE(parse({"--allow", "10.0.0.0/8", "--osc=[::1]:9000", "--allow=192.0.2.7"}, &s, &err)
                     .exit_now)
        << err;
    ASSERT_EQ(s.allow.size(), 2u);
    EXPECT_TRUE(allow_list_permits(s.allow, ipv4_peer("10.9.8.7")));
    EXPECT_TRUE(allow_list_permits({s.allow[1]}, ipv4_peer("192.0.2.7")));
    EXPECT_FALSE(allow_list_permits({s.allow[1]}, ipv4_peer("192.0.2.8")));
    EXPECT_TRUE(s.osc_given);
    EXPECT_EQ(s.osc_text, "[::1]:9000");
    EXPECT_EQ(socket_address_text(s.osc), "[::1]:9000");

    const std::pair<std::vector<std::string>, const char *> refused[] = {
        {{"--allow", "10.0.0.0/33"},
         "prog: bad value for --allow: 10.0.0.0/33 (a network as CIDR (192.0.2.0/24) or one "
         "address)\n"},
        {{"--osc", "9000", "--osc", "9001"},
         "prog: bad value for --osc: 9001 (one [ADDRESS:]PORT: --osc is given once)\n"},
        {{"--osc", "host:9000"},
         "prog: bad value for --osc: host:9000 ([ADDRESS:]PORT, a numeric address and a port "
         "from 1 to 65535)\n"},
    };
    for (const auto &[words, message] : refused) {
        settings fresh;
        glintraven_options::parsed_command_line parsed = parse(words, &fresh, &err);
        EXPECT_TRUE(parsed.exit_now);
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(err, message);
        EXPECT_TRUE(fresh.allow.empty());
    }
}

TEST(allow_list, matches_by_prefix_in_both_families) {
    std::vector<allow_network> list(3);
    ASSERT_TRUE(parse_allow_network("192.0.2.77/26", &list[0])); // 192.0.2.64 .. 127
    ASSERT_TRUE(parse_allow_network("2001:db8:8000::/33", &list[1]));
    ASSERT_TRUE(parse_allow_network("127.0.0.1", &list[2]));
    struct peer_case {
        const char *address;
        bool allowed;
    };
    for (const peer_case &c : std::vector<peer_case>{{"192.0.2.64", true},
                                                     {"192.0.2.127", true},
                                                     {"192.0.2.63", false},
                                                     {"192.0.2.128", false},
                                                     {"::ffff:192.0.2.100", true},
                                                     {"::ffff:192.0.3.100", false},
                                                     {"2001:db8:8000::1", true},
                                                     {"2001:db8:ffff:ffff::1", true},
                                                     {"2001:db8:7fff::1", false},
                                                     {"127.0.0.1", true},
                                                     {"127.0.0.2", false},
                                                     {"::1", false}}) {
        EXPECT_EQ(allow_list_permits(list, ipv4_peer(c.address)), c.allowed) << c.address;
    }
    EXPECT_TRUE(allow_list_permits({}, ipv4_peer("203.0.113.9")));
}

TEST(listen_address, defaults_to_this_machine_and_takes_numeric_addresses_only) {
    socket_address address;
    ASSERT_TRUE(parse_listen_address(nullptr, 7255, &address));
    EXPECT_EQ(socket_address_text(address), "127.0.0.1:7255");
    ASSERT_TRUE(parse_listen_address("::", 1, &address));
    EXPECT_EQ(socket_address_text(address), "[::]:1");
    for (const char *bad : {"", "localhost", "[::1]", "1.2.3.4:80", "256.0.0.1"}) {
        EXPECT_FALSE(parse_listen_address(bad, 7255, &address)) << bad;
    }
    EXPECT_TRUE(same_socket_address(ipv4_peer("192.0.2.1", 5), ipv4_peer("::ffff:192.0.2.1", 5)));
    EXPECT_FALSE(same_socket_address(ipv4_peer("192.0.2.1", 5), ipv4_peer("192.0.2.1", 6)));
}

TEST(receiver_sample, maps_as_the_ilda_player_and_lights_by_level) {
    EXPECT_EQ(receiver_sample(-32768, 32767, 65535, 4095),
              (stream_sample{0, 4095, 4095, 4095, 1, 1}));
    EXPECT_EQ(receiver_sample(0, 0, 0, 4095), (stream_sample{2047, 2047, 0, 0, 0, 0}));
    // a is bounded by its 12 bits, b by the converter's maximum.
    EXPECT_EQ(receiver_sample(32767, -32768, 65535, 65535),
              (stream_sample{65535, 0, 4095, 65535, 1, 1}));
    stream_sample dim = receiver_sample(0, 0, level16_from_level8(1), 4095);
    EXPECT_TRUE(sample_is_lit(dim));
    EXPECT_EQ(level16_from_level8(255), 65535);
}

// The output written to a temporary file, read back whole.
struct output_file {
    FILE *file = std::tmpfile();
    ~output_file() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string all;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            all.append(buffer, n);
        }
        return all;
    }
};

TEST(receiver_output, starts_with_the_rate_and_goes_dark_at_the_last_position) {
    output_file file;
    receiver_output output;
    ASSERT_TRUE(output_begin(&output, file.file, 4095, 30000));
    EXPECT_EQ(file.text(), "r=30000\n");
    ASSERT_TRUE(output_dark(&output)); // never enabled: nothing to darken
    output_enable(&output);
    output_enable(&output);
    EXPECT_EQ(output_set_rate(&output, 20000), 20000u);
    // (100 + 32768) * 4095 / 65535 = 2053.8 and (200 + 32768) * 4095 / 65535 = 2060.0.
    EXPECT_TRUE(output_sample(&output, receiver_sample(100, 200, 65535, 4095)));
    ASSERT_TRUE(output_commit(&output));
    ASSERT_TRUE(output_dark(&output));
    ASSERT_TRUE(output_dark(&output));
    EXPECT_EQ(file.text(), "r=30000\ne=1\nr=20000\ns=2053,2060,4095,4095,1,1\n"
                           "e=0\ns=2053,2060,0,0,0,0\nf\n");
}

TEST(receiver_output, writes_a_rate_only_past_half_a_percent_and_never_above_the_maximum) {
    output_file file;
    receiver_output output;
    ASSERT_TRUE(output_begin(&output, file.file, 4095, 30000));
    struct rate_case {
        uint32_t wanted;
        uint32_t used;
        const char *line; // the r= line written, or "" for none
    };
    for (const rate_case &c : std::vector<rate_case>{{29900, 29900, ""},
                                                     {20000, 20000, "r=20000\n"},
                                                     {20100, 20100, ""},
                                                     {20101, 20101, "r=20101\n"},
                                                     {30300, 30000, "r=30000\n"},
                                                     {45000, 30000, ""},
                                                     {0, 1, "r=1\n"}}) {
        std::string before = file.text();
        EXPECT_EQ(output_set_rate(&output, c.wanted), c.used) << c.wanted;
        ASSERT_TRUE(output_commit(&output));
        EXPECT_EQ(file.text().substr(before.size()), c.line) << c.wanted;
    }
}

TEST(receiver_output, thins_a_faster_sender_evenly) {
    output_file file;
    receiver_output output;
    ASSERT_TRUE(output_begin(&output, file.file, 4095, 30000));
    output_enable(&output);
    output_set_rate(&output, 45000); // two of every three
    std::vector<int> kept;
    for (int i = 0; i < 30; ++i) {
        if (output_sample(&output, receiver_sample(static_cast<int16_t>(i), 0, 0, 4095))) {
            kept.push_back(i);
        }
    }
    ASSERT_EQ(kept.size(), 20u);
    for (size_t i = 1; i < kept.size(); ++i) {
        EXPECT_LE(kept[i] - kept[i - 1], 2) << "gap at " << kept[i];
    }
    output_set_rate(&output, 30300); // within 1%: every sample
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(output_sample(&output, receiver_sample(0, 0, 0, 4095)));
    }
}
// The identities, against FNV-1a computed outside this code (the published 32-bit test
// vectors, and the same functions in a few lines of another language for the rest).
TEST(receiver_identity, the_beacon_mac_and_the_idn_unit_id_are_hashes_of_their_inputs) {
    EXPECT_EQ(identity_hash32(""), 0x811c9dc5u);
    EXPECT_EQ(identity_hash32("a"), 0xe40c292cu);
    EXPECT_EQ(identity_hash64("a"), 0x44bd8ad473cd9906ull);
    std::array<uint8_t, 6> mac = beacon_mac(ipv4_peer("127.0.0.1", 7765));
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x02, 0x47, 0x76, 0x94, 0x35, 0xcb}));
    EXPECT_NE(beacon_mac(ipv4_peer("127.0.0.2", 7765)), mac);
    std::array<uint8_t, 16> unit = idn_unit_id("0123abcd", "studio", 7255);
    EXPECT_EQ(unit, (std::array<uint8_t, 16>{7, 1, 0x96, 0x57, 0x3d, 0x6d, 0x03, 0xfe}));
    EXPECT_NE(idn_unit_id("0123abcd", "studio", 7256), unit);
    EXPECT_NE(idn_unit_id("0123abce", "studio", 7255), unit);
    EXPECT_EQ(stable_unit_id("studio", 7255), idn_unit_id(machine_identity(), "studio", 7255));
}
} // namespace
