// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(nl_route) == 76, "the route message has no padding");
static_assert(sizeof(nl_neigh) == 60, "the neighbour message has no padding");
static_assert(sizeof(record_page) <= 4096, "the records fit one page");
static_assert(sizeof(reply_page) <= 4096, "the answers fit one page");

int map_record_pages(record_pages *pages)
{
  long size = sysconf(_SC_PAGESIZE);
  if (size < 4096)
    return -1;
  void *base = mmap(nullptr, 2 * static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return -1;
  pages->page_size = static_cast<size_t>(size);
  pages->fixed = static_cast<record_page *>(base);
  pages->open = reinterpret_cast<reply_page *>(static_cast<char *>(base) + size);
  return 0;
}

uint32_t route_message_length(bool gateway)
{
  return static_cast<uint32_t>(gateway ? sizeof(nl_route) : offsetof(nl_route, gw_attr));
}

static void set_sockaddr_in(struct sockaddr *out, const host_answer &host)
{
  struct sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  memcpy(&in.sin_addr, host.addr, 4);
  memcpy(out, &in, sizeof in);
}

void build_route_v4(struct rtentry *rt, const host_answer &dst, const host_answer *gw, char *dev)
{
  memset(rt, 0, sizeof *rt);
  rt->rt_flags = RTF_UP | RTF_HOST;
  set_sockaddr_in(&rt->rt_dst, dst);
  if (gw != nullptr) {
    set_sockaddr_in(&rt->rt_gateway, *gw);
    rt->rt_flags |= RTF_GATEWAY;
  }
  rt->rt_dev = dev;
}

void build_arp_v4(struct arpreq *req, const host_answer &host, const unsigned char *hw)
{
  memset(req, 0, sizeof *req);
  set_sockaddr_in(&req->arp_pa, host);
  req->arp_ha.sa_family = ARPHRD_ETHER;
  memcpy(req->arp_ha.sa_data, hw, 6);
  // The address is complete: without this flag the kernel ignores it.
  req->arp_flags = ATF_COM;
}

static void set_attr(struct rtattr *attr, unsigned short type, size_t payload)
{
  attr->rta_type = type;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(payload));
}

static void fill_route_v6(struct nl_route *msg, uint16_t type, uint16_t flags, uint32_t seq,
                          const host_answer &dst, const host_answer *gw, uint32_t oif)
{
  memset(msg, 0, sizeof *msg);
  msg->hdr.nlmsg_len = route_message_length(gw != nullptr);
  msg->hdr.nlmsg_type = type;
  msg->hdr.nlmsg_flags = flags;
  msg->hdr.nlmsg_seq = seq;
  msg->rt.rtm_family = AF_INET6;
  msg->rt.rtm_dst_len = 128;
  msg->rt.rtm_table = RT_TABLE_MAIN;
  set_attr(&msg->dst_attr, RTA_DST, sizeof msg->dst);
  memcpy(&msg->dst, dst.addr, 16);
  set_attr(&msg->oif_attr, RTA_OIF, sizeof msg->oif);
  msg->oif = oif;
  if (gw != nullptr) {
    set_attr(&msg->gw_attr, RTA_GATEWAY, sizeof msg->gw);
    memcpy(&msg->gw, gw->addr, 16);
  }
}

void build_route_v6(struct nl_route *msg, uint16_t type, const host_answer &dst, const host_answer *gw,
                    uint32_t oif)
{
  if (type == RTM_NEWROUTE) {
    fill_route_v6(msg, type, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, SEQ_ROUTE_ADD, dst, gw,
                  oif);
    msg->rt.rtm_protocol = RTPROT_BOOT;
    msg->rt.rtm_scope = RT_SCOPE_UNIVERSE;
    msg->rt.rtm_type = RTN_UNICAST;
  } else {
    fill_route_v6(msg, type, NLM_F_REQUEST | NLM_F_ACK, SEQ_ROUTE_DEL, dst, gw, oif);
    msg->rt.rtm_scope = RT_SCOPE_NOWHERE;
  }
}

void build_getroute_v6(struct nl_route *msg, const host_answer &dst)
{
  fill_route_v6(msg, RTM_GETROUTE, NLM_F_REQUEST, SEQ_GETROUTE, dst, nullptr, dst.scope);
  msg->rt.rtm_table = 0;
}

void build_neigh_v6(struct nl_neigh *msg, const host_answer &host, const unsigned char *hw)
{
  memset(msg, 0, sizeof *msg);
  msg->hdr.nlmsg_len = sizeof *msg;
  msg->hdr.nlmsg_type = RTM_NEWNEIGH;
  msg->hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
  msg->hdr.nlmsg_seq = SEQ_NEIGH;
  msg->nd.ndm_family = AF_INET6;
  msg->nd.ndm_state = NUD_PERMANENT;
  set_attr(&msg->dst_attr, NDA_DST, sizeof msg->dst);
  memcpy(&msg->dst, host.addr, 16);
  set_attr(&msg->lladdr_attr, NDA_LLADDR, 6);
  memcpy(msg->lladdr, hw, 6);
}

void build_raise(struct cap_record *rec)
{
  memset(rec, 0, sizeof *rec);
  rec->header.version = _LINUX_CAPABILITY_VERSION_3;
  rec->data[CAP_TO_INDEX(CAP_NET_ADMIN)].permitted = CAP_TO_MASK(CAP_NET_ADMIN);
  rec->data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective = CAP_TO_MASK(CAP_NET_ADMIN);
}

void build_records(const steer_args &a, const answer_set &ans, record_page *r, const record_page *home)
{
  const bool gw = a.gw != nullptr;
  const bool bound = a.kind == STEER_ADD && a.dev != nullptr;
  const host_answer &d4 = ans.slot[ANSWER_DST4], &d6 = ans.slot[ANSWER_DST6];
  const host_answer &g4 = ans.slot[ANSWER_GW4], &g6 = ans.slot[ANSWER_GW6];
  static const unsigned char no_hw[6] = {};
  const unsigned char *hw = a.hw != nullptr ? a.hw : no_hw;
  // The kernel reads a fixed number of bytes from the name, so it gets a
  // buffer of full size rather than the end of an argument.
  memset(r->devname, 0, sizeof r->devname);
  if (bound)
    memcpy(r->devname, a.dev, strnlen(a.dev, IFNAMSIZ - 1));
  char *dev = bound ? const_cast<char *>(home->devname) : nullptr;
  build_route_v4(&r->rt_add, d4, gw ? &g4 : nullptr, dev);
  build_route_v4(&r->rt_del, d4, a.kind == STEER_DEL && gw ? &g4 : nullptr, nullptr);
  build_arp_v4(&r->arp, d4, hw);
  // A link-local gateway (or destination) names its interface as its scope;
  // "add" may name it as its interface argument instead.
  const uint32_t scope = gw && g6.scope != 0 ? g6.scope : d6.scope;
  build_route_v6(&r->route_add, RTM_NEWROUTE, d6, gw ? &g6 : nullptr, bound ? ans.slot[ANSWER_DEV].scope : scope);
  build_route_v6(&r->route_del, RTM_DELROUTE, d6, a.kind == STEER_DEL && gw ? &g6 : nullptr,
                 a.kind == STEER_DEL ? scope : d6.scope);
  build_getroute_v6(&r->getroute, d6);
}

// The address inside a struct sockaddr that holds an IPv4 socket address.
#define IN4(field) {offsetof(record_page, field) + offsetof(struct sockaddr_in, sin_addr), 4}
#define FIELD(field) {offsetof(record_page, field), sizeof(record_page::field)}

const answer_field ANSWER_FIELDS[] = {
    IN4(rt_add.rt_dst),   IN4(rt_add.rt_gateway), IN4(rt_del.rt_dst),    IN4(rt_del.rt_gateway),
    IN4(arp.arp_pa),      FIELD(route_add.dst),   FIELD(route_add.oif),  FIELD(route_add.gw),
    FIELD(route_del.dst), FIELD(route_del.oif),   FIELD(route_del.gw),   FIELD(getroute.dst),
    FIELD(getroute.oif),  {offsetof(record_page, answer_bytes), sizeof(answer_set)},
};
const size_t ANSWER_FIELD_COUNT = sizeof ANSWER_FIELDS / sizeof ANSWER_FIELDS[0];

size_t answer_field_bytes()
{
  size_t n = 0;
  for (size_t i = 0; i < ANSWER_FIELD_COUNT; ++i)
    n += ANSWER_FIELDS[i].length;
  return n;
}

void gather_answer_fields(const record_page *page, unsigned char *out)
{
  const unsigned char *base = reinterpret_cast<const unsigned char *>(page);
  for (size_t i = 0; i < ANSWER_FIELD_COUNT; ++i) {
    memcpy(out, base + ANSWER_FIELDS[i].offset, ANSWER_FIELDS[i].length);
    out += ANSWER_FIELDS[i].length;
  }
}
