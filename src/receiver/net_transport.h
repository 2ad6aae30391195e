#pragma once

#include "receiver/http.h"

namespace zunavo::receiver {

// Which peers a transport may connect to.
enum class PeerRule {
    HomeNetwork,            // home-network IPv4 addresses only: the program's rule
    HomeNetworkOrLoopback,  // also 127.0.0.0/8: for tests against a fake receiver on loopback
};

// The program's transport over the HTTP client: a fresh client per exchange, no proxy, and
// every connection (redirects included) checked on the address actually connected to.
class NetTransport : public HttpTransport {
  public:
    explicit NetTransport(PeerRule rule = PeerRule::HomeNetwork) : rule_(rule) {}
    HttpOutcome exchange(const HttpRequest& request) override;

  private:
    PeerRule rule_;
};

}  // namespace zunavo::receiver
