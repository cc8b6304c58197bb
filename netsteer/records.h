// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// Every record a command sends, laid out in one record area mapped before the
// name lookup, and a reply page after it. The record area holds what the
// kernel reads: the route and ARP records, the rtnetlink messages (the IPv6
// neighbour entry among them), the interface name, the capability record that
// raises CAP_NET_ADMIN and the last system-call filters. Its shape is built
// once, from the command line, before the lookup; the lookup's answers are
// read straight into their fields, and the area is made read-only before
// anything read is looked at. The filters allow each request only with the
// address of its own record, so no request can carry anything but what the
// command line asked for. The reply page stays writable: the kernel's answers
// land there, and nothing is ever sent from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>

#include "commands.h"

// One answer of the name lookup: a family (0 for none), the scope (the
// interface index of a link-local IPv6 literal, else 0) and the address (four
// bytes for AF_INET, the rest zero).
struct host_answer {
  uint32_t family;
  uint32_t scope;
  unsigned char addr[16];
};

// The fixed set of answers the lookup hands back, one slot each. The slot of
// the interface argument carries its index in `scope` and nothing else; so
// does the slot of the neighbour's link, the interface of the kernel's direct
// route to the IPv6 host of "arp" (0: none).
enum { ANSWER_DST4, ANSWER_DST6, ANSWER_GW4, ANSWER_GW6, ANSWER_DEV, ANSWER_LINK, ANSWER_COUNT };
struct answer_set {
  host_answer slot[ANSWER_COUNT];
};

// An IPv6 route message as `ip -6 route` sends it: destination, output
// interface (0 for none, which the kernel reads as none) and, last and only
// when a gateway is given, the gateway. A fixed layout, so that its length is
// known before the names are.
struct nl_route {
  struct nlmsghdr hdr;
  struct rtmsg rt;
  struct rtattr dst_attr;
  struct in6_addr dst;
  struct rtattr oif_attr;
  uint32_t oif;
  struct rtattr gw_attr;
  struct in6_addr gw;
};

// A permanent IPv6 neighbour entry.
struct nl_neigh {
  struct nlmsghdr hdr;
  struct ndmsg nd;
  struct rtattr dst_attr;
  struct in6_addr dst;
  struct rtattr lladdr_attr;
  unsigned char lladdr[8];
};

struct cap_record {
  struct __user_cap_header_struct header;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
};

// Where a field of a record takes its bytes from in the answer set.
enum answer_source : uint32_t {
  FROM_DST4,               // the host's IPv4 address (4 bytes)
  FROM_GW4,                // the gateway's IPv4 address
  FROM_DST6,               // the host's IPv6 address (16 bytes)
  FROM_GW6,                // the gateway's IPv6 address
  FROM_DEV,                // the index of the interface argument (4 bytes)
  FROM_DST6_SCOPE,         // the scope of the host's IPv6 address
  FROM_SCOPE_GW_ELSE_DST,  // the gateway's scope when it has one, else the host's
  FROM_NEIGHBOUR_LINK,     // the interface of the kernel's direct route to the host
  FROM_ANSWERS,            // the whole answer set
};

// One field that the lookup fills: its place in the record area, its length
// and where its bytes come from.
struct answer_field {
  uint32_t offset;
  uint32_t length;
  answer_source source;
};

// The sets of families a final filter is for: index 0 IPv4 alone, 1 IPv6
// alone, 2 both.
enum { FINAL_V4, FINAL_V6, FINAL_BOTH, FINAL_COUNT };
enum { FINAL_FILTER_ROOM = 128, REPLY_ROOM = 2048, MAX_ANSWER_FIELDS = 16 };

// Sequence numbers of the rtnetlink requests, so that each answer is matched.
enum { SEQ_ROUTE_DEL = 1, SEQ_ROUTE_ADD = 2, SEQ_GETROUTE = 3, SEQ_NEIGH = 4 };

struct record_page {
  struct rtentry rt_add;
  struct rtentry rt_del;
  struct arpreq arp;
  char devname[IFNAMSIZ];
  struct nl_route route_add;
  struct nl_route route_del;
  struct nl_route getroute;
  struct nl_neigh neigh;
  struct cap_record raise;
  struct sock_fprog final_prog[FINAL_COUNT];
  struct sock_filter final_insns[FINAL_COUNT][FINAL_FILTER_ROOM];
  // The fields the lookup fills, the answer set last.
  answer_field fields[MAX_ANSWER_FIELDS];
  uint32_t field_count;
  // One byte more than an answer set: a longer answer is seen as such.
  unsigned char answer_bytes[sizeof(answer_set) + 1];
};

struct reply_page {
  unsigned char reply[REPLY_ROOM];
};

struct record_pages {
  record_page *fixed;        // the record area, made read-only once the answers are in
  size_t fixed_size;         // its length, whole pages
  reply_page *kernel_reply;  // the page after it, which stays writable: the kernel's answers
};

// Builds, in `page`, every record that the command `a` sends, in both
// families, with their addresses and interfaces left zero; the list of the
// fields the lookup fills (page->fields); and the capability record that
// raises CAP_NET_ADMIN. The one place where records are built.
void build_records(const steer_args &a, record_page *page);

// The bytes of `source` in `answers`, `length` of them, into `out`.
void answer_value(const answer_set &answers, answer_source source, uint32_t length, unsigned char *out);

// Fills every field of `page` from `answers` (the resolving child, in its own
// copy of the page), and writes the fields in order to `out`. Returns the
// number of bytes written, at most `room`; 0 when they do not fit.
size_t fill_answer_fields(record_page *page, const answer_set &answers, unsigned char *out, size_t room);

// The total length of the fields: what the child writes.
size_t answer_field_bytes(const record_page *page);

// Whether every field of the (read-only) page holds what `answers` give it.
bool fields_match_answers(const record_page *page, const answer_set &answers);

// Maps the record area and the reply page, zeroed and writable. Returns 0, or
// -1.
int map_record_pages(record_pages *pages);

// The length of an IPv6 route message, with or without a gateway.
uint32_t route_message_length(bool gateway);
