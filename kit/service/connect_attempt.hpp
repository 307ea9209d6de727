#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "kit/service/connect_request.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/url.hpp"

namespace orvex {

// Why a callback URL gave no code.
class CallbackError : public std::exception {
 public:
  enum class Kind { notAConnectLink, wrongState, missingCode };

  explicit CallbackError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // The case name, such as "wrongState".
  const char* what() const noexcept override;
  bool operator==(const CallbackError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

// The code of a callback URL orvex://connected?state=…&code=…: the scheme must be exactly
// "orvex" and the host as written exactly "connected" (else notAConnectLink), the URL must have a
// query (else notAConnectLink), the first "state" item must be canonically equivalent to
// `expectedState` (else wrongState) and the first "code" item must have a non-empty value (else
// missingCode). Item names and values are read with their percent-escapes decoded; "+" stays a
// plus. Throws CallbackError at the first failing test.
std::string code(const platform::URL& callback, const std::string& expectedState);

// What to do with a callback URL.
struct CallbackDecision {
  enum class IgnoreReason {
    // The URL does not belong to the waiting request.
    notThisAttempt,
    // An exchange is already running.
    busy,
    // Nothing is waiting.
    noAttempt,
  };
  // Run the token exchange with these two values.
  struct Exchange {
    std::string code;
    std::string verifier;
    // Both texts by canonical equivalence.
    bool operator==(const Exchange& other) const {
      return text_equality::same(code, other.code) && text_equality::same(verifier, other.verifier);
    }
  };

  std::variant<Exchange, IgnoreReason> value;

  static CallbackDecision exchange(std::string code, std::string verifier) {
    return {Exchange{std::move(code), std::move(verifier)}};
  }
  static CallbackDecision ignore(IgnoreReason reason) { return {reason}; }
  // Same case and equal payloads.
  bool operator==(const CallbackDecision&) const = default;
};

// One caller's connection attempt: the request waiting for its callback and whether a token
// exchange is running. Idle, waiting, exchanging, or exchanging with a new request waiting. Not
// safe for concurrent use; its owner serialises calls.
class ConnectAttempt {
 public:
  ConnectAttempt() = default;

  // True when a request waits for its callback.
  bool isWaiting() const { return pending_.has_value(); }
  // True from an accepted callback until finish().
  bool isExchanging() const { return isExchanging_; }

  // Makes `request` the waiting one, replacing any earlier one.
  void start(ConnectRequest request) { pending_ = std::move(request); }
  // Decides on a callback URL: `ignore(busy)` while exchanging, `ignore(noAttempt)` when nothing
  // waits, `ignore(notThisAttempt)` when the URL gives no code for the waiting request (which
  // keeps waiting). Otherwise the request is spent, exchanging begins, and the decision is to
  // exchange the URL's code with the request's verifier.
  CallbackDecision receive(const platform::URL& callback);
  // Ends exchanging; a request started meanwhile keeps waiting.
  void finish() { isExchanging_ = false; }
  // Drops the waiting request; a running exchange goes on.
  void cancel() { pending_.reset(); }

 private:
  std::optional<ConnectRequest> pending_;
  bool isExchanging_ = false;
};

}  // namespace orvex
