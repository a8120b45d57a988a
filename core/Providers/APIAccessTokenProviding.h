#pragma once

#include "Providers/APIAdapterKind.h"

#include <memory>
#include <string>

namespace zarodido {

/// Gives a provider API client a fresh OAuth access token after the provider refused the one it
/// sent.
class APIAccessTokenProviding {
public:
  virtual ~APIAccessTokenProviding() = default;

  /// A newly refreshed access token (the bare token text) for the account signed in under
  /// username; rejected is the token the provider just refused. Blocks; may throw any error, which
  /// reaches the client's caller unchanged.
  virtual std::string refreshedAccessToken(const std::string& username,
                                           const std::string& rejected) = 0;

  /// A provider that hands out only tokens of accounts served through kind's API, so that a token
  /// issued by one provider never reaches a client of another (two accounts may share one login
  /// name at two providers). The routing factory gives every client one scoped to its kind.
  virtual std::shared_ptr<APIAccessTokenProviding> scopedTo(APIAdapterKind kind) const = 0;
};

} // namespace zarodido
