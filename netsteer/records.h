// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// Every record a command sends, laid out in two pages mapped before the name
// lookup. The first page holds what the kernel reads: the route and ARP
// records, the rtnetlink messages, the interface name, the capability record
// that raises CAP_NET_ADMIN and the last system-call filter. It is made
// read-only before that filter is loaded, and the filter allows each request
// only with the address of its own record, so no request can carry anything
// but what the command line asked for. The second page stays writable: the
// kernel's answers land there, and so does the one record that depends on an
// answer, the IPv6 neighbour entry, whose interface comes from the kernel's
// route to the host.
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

// One answer of the name lookup: a family (0 for none), the scope (the
// interface index of a link-local IPv6 literal, else 0) and the address (four
// bytes for AF_INET, the rest zero).
struct host_answer {
  uint32_t family;
  uint32_t scope;
  unsigned char addr[16];
};

// The fixed set of answers the lookup hands back, one slot each; the slot of
// the interface carries its index in `scope` and nothing else.
enum { ANSWER_DST4, ANSWER_DST6, ANSWER_GW4, ANSWER_GW6, ANSWER_DEV, ANSWER_COUNT };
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

enum { FINAL_FILTER_ROOM = 160, REPLY_ROOM = 2048 };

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
  struct cap_record raise;
  struct sock_fprog final_prog;
  struct sock_filter final_insns[FINAL_FILTER_ROOM];
  // One byte more than an answer set: a longer answer is seen as such.
  unsigned char answer_bytes[sizeof(answer_set) + 1];
};

struct reply_page {
  unsigned char reply[REPLY_ROOM];
  struct nl_neigh neigh;
};

struct record_pages {
  record_page *fixed;
  reply_page *open;
  size_t page_size;
};

// One command, as far as its records depend on it.
enum steer_kind { STEER_ADD, STEER_DEL, STEER_CHANGE, STEER_ARP };

struct steer_args {
  steer_kind kind;
  const char *dst;
  const char *gw;                // null when absent; never for STEER_ARP
  const char *dev;               // the interface name, used by STEER_ADD only; or null
  const unsigned char *hw;       // STEER_ARP: the six bytes of the hardware address
  int hw_status;                 // STEER_ARP: 4 when the text gave fewer than six
};

// Builds every record of the first page that the command `a` sends, in both
// families, from `answers` (all zero for the shape alone): everything but the
// addresses and interfaces depends on the command line only. Pointers in the
// records (the interface name) point into `home`, the page the records are for,
// which `out` may be a copy of.
void build_records(const steer_args &a, const answer_set &answers, record_page *out, const record_page *home);

// The parts of the first page that come from the lookup, in the order the
// resolving child writes them: the address and interface fields of the records
// and the answer set itself. The helper reads each straight into its place, so
// that nothing it received is handled before the page is read-only.
struct answer_field {
  size_t offset;
  size_t length;
};
extern const answer_field ANSWER_FIELDS[];
extern const size_t ANSWER_FIELD_COUNT;

// The total length of the fields: what the child writes.
size_t answer_field_bytes();

// Copies the fields of `page`, in order, to `out` (answer_field_bytes() long).
void gather_answer_fields(const record_page *page, unsigned char *out);

// The end of the records that build_records fills: the rest of the page is the
// capability record, the filter and the answer buffer.
inline constexpr size_t RECORDS_END = offsetof(record_page, raise);

// Maps both pages, zeroed and writable. Returns 0, or -1.
int map_record_pages(record_pages *pages);

// The length of an IPv6 route message, with or without a gateway.
uint32_t route_message_length(bool gateway);

// The IPv4 host route entry: flags 5, or 7 with a gateway; `dev` (in the
// record page) or null.
void build_route_v4(struct rtentry *rt, const host_answer &dst, const host_answer *gw, char *dev);

// The IPv4 ARP entry request, as a complete entry.
void build_arp_v4(struct arpreq *req, const host_answer &host, const unsigned char *hw);

// An IPv6 /128 host route message: RTM_NEWROUTE (create, fail if present) or
// RTM_DELROUTE, never marked onlink.
void build_route_v6(struct nl_route *msg, uint16_t type, const host_answer &dst, const host_answer *gw,
                    uint32_t oif);

// The question for the kernel's route to `dst` (RTM_GETROUTE).
void build_getroute_v6(struct nl_route *msg, const host_answer &dst);

// A permanent neighbour entry for `host`, replacing one that exists; its
// interface is filled in from the kernel's answer.
void build_neigh_v6(struct nl_neigh *msg, const host_answer &host, const unsigned char *hw);

// The capability record that makes CAP_NET_ADMIN effective, kept permitted.
void build_raise(struct cap_record *rec);
