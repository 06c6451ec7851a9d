// What the host's name-service data bases (/etc/hosts, /etc/services and whatever nsswitch adds)
// hold for the few names the transport tests resolve.  A case that needs an entry the host lacks
// is left out (or its test skipped) with a message naming the entry, instead of failing on a
// machine that is set up differently.
#ifndef TESTS_SUPPORT_HOST_ENTRIES_H
#define TESTS_SUPPORT_HOST_ENTRIES_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <iostream>
#include <string>

namespace crvtest {

// "localhost" resolves to 127.0.0.1 first, as a look-up of the name gives it.
inline bool hostMapsLocalhost() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const bool loopback = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  freeaddrinfo(found);
  return loopback;
}

// The service `name` is the TCP port `port` both ways.
inline bool hostKnowsService(const char* name, uint16_t port) {
  servent entry{};
  servent* result = nullptr;
  char scratch[1024];
  if (getservbyname_r(name, "tcp", &entry, scratch, sizeof scratch, &result) != 0 || result == nullptr ||
      ntohs(static_cast<uint16_t>(result->s_port)) != port)
    return false;
  result = nullptr;
  return getservbyport_r(htons(port), "tcp", &entry, scratch, sizeof scratch, &result) == 0 && result != nullptr &&
         std::strcmp(result->s_name, name) == 0;
}

// No TCP service is registered on `port`.
inline bool hostHasNoServiceAt(uint16_t port) {
  servent entry{};
  servent* result = nullptr;
  char scratch[1024];
  return getservbyport_r(htons(port), "tcp", &entry, scratch, sizeof scratch, &result) != 0 || result == nullptr;
}

// The message of a case left out for want of a host entry.
inline void noteLeftOut(const std::string& what) {
  std::cout << "[   NOTE   ] left out for want of a host entry: " << what << std::endl;
}

}  // namespace crvtest

#endif
