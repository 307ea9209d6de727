#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex::testing {

// The kit's API client in front of a loopback service, with the token store it reads.
struct APIService {
  ServiceServer server;
  std::shared_ptr<TokenStore> tokens;
  APIClient client;

  explicit APIService(std::optional<std::string> token = "tok")
      : APIService(std::make_shared<MemoryTokenStore>(std::move(token))) {}
  explicit APIService(std::shared_ptr<TokenStore> store)
      : tokens(std::move(store)), client(*platform::URL::parse(server.origin()), tokens) {}

  // The one request the service received.
  ServiceServer::Request only() const {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ServiceServer::Request{} : requests[0];
  }
};

// The APIError that `call` throws, if any.
template <class F>
std::optional<APIError> errorOf(F&& call) {
  return thrown<APIError>(call);
}

}  // namespace orvex::testing
