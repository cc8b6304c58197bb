// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(nl_route) == 76, "the route message has no padding");
static_assert(sizeof(nl_neigh) == 60, "the neighbour message has no padding");
static_assert(sizeof(reply_page) <= 4096, "the answers fit one page");

namespace {

// The address inside a struct sockaddr that holds an IPv4 socket address.
#define IN4(field) offsetof(record_page, field) + offsetof(struct sockaddr_in, sin_addr), 4
#define FIELD(field) offsetof(record_page, field), sizeof(record_page::field)

void add_field(record_page *page, size_t offset, size_t length, answer_source source)
{
  page->fields[page->field_count++] =
      answer_field{static_cast<uint32_t>(offset), static_cast<uint32_t>(length), source};
}

// Family AF_INET, port 0, the address (a field) zero.
void set_sockaddr_in(struct sockaddr *out)
{
  struct sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  memcpy(out, &in, sizeof in);
}

// The IPv4 host route entry: flags 5, or 7 with a gateway; the interface name
// of the page, or none.
void build_route_v4(record_page *page, struct rtentry *rt, bool gateway, bool dev)
{
  memset(rt, 0, sizeof *rt);
  rt->rt_flags = RTF_UP | RTF_HOST;
  set_sockaddr_in(&rt->rt_dst);
  if (gateway) {
    set_sockaddr_in(&rt->rt_gateway);
    rt->rt_flags |= RTF_GATEWAY;
  }
  rt->rt_dev = dev ? page->devname : nullptr;
}

void set_attr(struct rtattr *attr, unsigned short type, size_t payload)
{
  attr->rta_type = type;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(payload));
}

// An IPv6 /128 host route message in the main table, never marked onlink.
void build_route_v6(struct nl_route *msg, uint16_t type, uint16_t flags, uint32_t seq, bool gateway)
{
  memset(msg, 0, sizeof *msg);
  msg->hdr.nlmsg_len = route_message_length(gateway);
  msg->hdr.nlmsg_type = type;
  msg->hdr.nlmsg_flags = flags;
  msg->hdr.nlmsg_seq = seq;
  msg->rt.rtm_family = AF_INET6;
  msg->rt.rtm_dst_len = 128;
  msg->rt.rtm_table = RT_TABLE_MAIN;
  set_attr(&msg->dst_attr, RTA_DST, sizeof msg->dst);
  set_attr(&msg->oif_attr, RTA_OIF, sizeof msg->oif);
  if (gateway)
    set_attr(&msg->gw_attr, RTA_GATEWAY, sizeof msg->gw);
  if (type == RTM_NEWROUTE) {
    msg->rt.rtm_protocol = RTPROT_BOOT;
    msg->rt.rtm_scope = RT_SCOPE_UNIVERSE;
    msg->rt.rtm_type = RTN_UNICAST;
  } else if (type == RTM_DELROUTE) {
    msg->rt.rtm_scope = RT_SCOPE_NOWHERE;
  } else {
    msg->rt.rtm_table = 0;  // the question: whichever table the kernel's lookup takes
  }
}

// A permanent neighbour entry, replacing one that exists.
void build_neigh_v6(struct nl_neigh *msg, const unsigned char *hw)
{
  memset(msg, 0, sizeof *msg);
  msg->hdr.nlmsg_len = sizeof *msg;
  msg->hdr.nlmsg_type = RTM_NEWNEIGH;
  msg->hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
  msg->hdr.nlmsg_seq = SEQ_NEIGH;
  msg->nd.ndm_family = AF_INET6;
  msg->nd.ndm_state = NUD_PERMANENT;
  set_attr(&msg->dst_attr, NDA_DST, sizeof msg->dst);
  set_attr(&msg->lladdr_attr, NDA_LLADDR, 6);
  memcpy(msg->lladdr, hw, 6);
}

// The capability record that makes CAP_NET_ADMIN effective, kept permitted.
void build_raise(struct cap_record *rec)
{
  memset(rec, 0, sizeof *rec);
  rec->header.version = _LINUX_CAPABILITY_VERSION_3;
  rec->data[CAP_TO_INDEX(CAP_NET_ADMIN)].permitted = CAP_TO_MASK(CAP_NET_ADMIN);
  rec->data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective = CAP_TO_MASK(CAP_NET_ADMIN);
}

}  // namespace

uint32_t route_message_length(bool gateway)
{
  return static_cast<uint32_t>(gateway ? sizeof(nl_route) : offsetof(nl_route, gw_attr));
}

void build_records(const steer_args &a, record_page *r)
{
  const bool gw = a.gw != nullptr;
  r->field_count = 0;
  // The kernel reads a fixed number of bytes from the name, so it gets a
  // buffer of full size rather than the end of an argument.
  memset(r->devname, 0, sizeof r->devname);
  if (uses_dev_v4(a))
    memcpy(r->devname, a.dev, strnlen(a.dev, IFNAMSIZ - 1));
  // Only the records of the requests the command sends.
  const command &c = command_of(a);
  if (c.v4 & SEND_RT_ADD) {
    build_route_v4(r, &r->rt_add, gw, uses_dev_v4(a));
    add_field(r, IN4(rt_add.rt_dst), FROM_DST4);
    if (gw)
      add_field(r, IN4(rt_add.rt_gateway), FROM_GW4);
  }
  if (c.v6 & (SEND_ROUTE_NEW | SEND_ROUTE_REPLACE)) {
    // IPv6 "change" replaces the route in one request, on the interface
    // argument when one is given.
    const uint16_t flags = c.v6 & SEND_ROUTE_REPLACE ? NLM_F_REPLACE : NLM_F_EXCL;
    build_route_v6(&r->route_add, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | flags,
                   SEQ_ROUTE_ADD, gw);
    add_field(r, FIELD(route_add.dst), FROM_DST6);
    add_field(r, FIELD(route_add.oif), uses_dev_v6(a) ? FROM_DEV : FROM_SCOPE_GW_ELSE_DST);
    if (gw)
      add_field(r, FIELD(route_add.gw), FROM_GW6);
  }
  if (c.v4 & (SEND_RT_DEL | SEND_RT_DEL_EVERY)) {
    // Deleting every IPv4 route to the host takes no gateway.
    const bool del_gw = (c.v4 & SEND_RT_DEL) && gw;
    build_route_v4(r, &r->rt_del, del_gw, false);
    add_field(r, IN4(rt_del.rt_dst), FROM_DST4);
    if (del_gw)
      add_field(r, IN4(rt_del.rt_gateway), FROM_GW4);
  }
  if (c.v6 & SEND_ROUTE_DEL) {
    build_route_v6(&r->route_del, RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK, SEQ_ROUTE_DEL, gw);
    add_field(r, FIELD(route_del.dst), FROM_DST6);
    add_field(r, FIELD(route_del.oif), FROM_SCOPE_GW_ELSE_DST);
    if (gw)
      add_field(r, FIELD(route_del.gw), FROM_GW6);
  }
  static const unsigned char no_hw[6] = {};
  const unsigned char *hw = a.hw != nullptr ? a.hw : no_hw;
  if (c.v4 & SEND_ARP) {
    memset(&r->arp, 0, sizeof r->arp);
    set_sockaddr_in(&r->arp.arp_pa);
    r->arp.arp_ha.sa_family = ARPHRD_ETHER;
    memcpy(r->arp.arp_ha.sa_data, hw, 6);
    // The address is complete: without this flag the kernel ignores it.
    r->arp.arp_flags = ATF_COM;
    add_field(r, IN4(arp.arp_pa), FROM_DST4);
  }
  if (c.v6 & SEND_NEIGH) {
    build_route_v6(&r->getroute, RTM_GETROUTE, NLM_F_REQUEST, SEQ_GETROUTE, false);
    add_field(r, FIELD(getroute.dst), FROM_DST6);
    add_field(r, FIELD(getroute.oif), FROM_DST6_SCOPE);
    build_neigh_v6(&r->neigh, hw);
    add_field(r, FIELD(neigh.dst), FROM_DST6);
    add_field(r, FIELD(neigh.nd.ndm_ifindex), FROM_NEIGHBOUR_LINK);
  }
  add_field(r, offsetof(record_page, answer_bytes), sizeof(answer_set), FROM_ANSWERS);
  build_raise(&r->raise);
}

void answer_value(const answer_set &ans, answer_source source, uint32_t length, unsigned char *out)
{
  const host_answer &d6 = ans.slot[ANSWER_DST6], &g6 = ans.slot[ANSWER_GW6];
  const void *from = nullptr;
  size_t natural = 4;
  switch (source) {
    case FROM_DST4: from = ans.slot[ANSWER_DST4].addr; break;
    case FROM_GW4: from = ans.slot[ANSWER_GW4].addr; break;
    case FROM_DST6:
      from = d6.addr;
      natural = 16;
      break;
    case FROM_GW6:
      from = g6.addr;
      natural = 16;
      break;
    case FROM_DEV: from = &ans.slot[ANSWER_DEV].scope; break;
    case FROM_DST6_SCOPE: from = &d6.scope; break;
    case FROM_SCOPE_GW_ELSE_DST:
      // A link-local gateway (or destination) names its interface as its scope.
      from = g6.scope != 0 ? &g6.scope : &d6.scope;
      break;
    case FROM_NEIGHBOUR_LINK: from = &ans.slot[ANSWER_LINK].scope; break;
    case FROM_ANSWERS:
      from = &ans;
      natural = sizeof ans;
      break;
  }
  memset(out, 0, length);
  if (from != nullptr)
    memcpy(out, from, length < natural ? length : natural);
}

size_t answer_field_bytes(const record_page *page)
{
  size_t n = 0;
  for (uint32_t i = 0; i < page->field_count; ++i)
    n += page->fields[i].length;
  return n;
}

size_t fill_answer_fields(record_page *page, const answer_set &answers, unsigned char *out, size_t room)
{
  if (answer_field_bytes(page) > room)
    return 0;
  unsigned char *base = reinterpret_cast<unsigned char *>(page);
  size_t n = 0;
  for (uint32_t i = 0; i < page->field_count; ++i) {
    const answer_field &f = page->fields[i];
    answer_value(answers, f.source, f.length, base + f.offset);
    memcpy(out + n, base + f.offset, f.length);
    n += f.length;
  }
  return n;
}

bool fields_match_answers(const record_page *page, const answer_set &answers)
{
  const unsigned char *base = reinterpret_cast<const unsigned char *>(page);
  for (uint32_t i = 0; i < page->field_count; ++i) {
    const answer_field &f = page->fields[i];
    unsigned char want[sizeof(answer_set)];
    if (f.length > sizeof want)
      return false;
    answer_value(answers, f.source, f.length, want);
    if (memcmp(base + f.offset, want, f.length) != 0)
      return false;
  }
  return true;
}

int map_record_pages(record_pages *pages)
{
  long size = sysconf(_SC_PAGESIZE);
  if (size < 4096)
    return -1;
  const size_t page = static_cast<size_t>(size);
  const size_t fixed = (sizeof(record_page) + page - 1) / page * page;
  void *base = mmap(nullptr, fixed + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return -1;
  pages->fixed = static_cast<record_page *>(base);
  pages->fixed_size = fixed;
  pages->kernel_reply = reinterpret_cast<reply_page *>(static_cast<char *>(base) + fixed);
  return 0;
}
