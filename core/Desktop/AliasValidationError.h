#pragma once

#include <exception>

namespace zarodido {

/// Why an alias cannot be saved; thrown by SendAliasResolver::validate.
class AliasValidationError : public std::exception {
public:
  enum class Case {
    /// The address is not a valid e-mail address.
    invalidAddress,
    /// The account or another alias already uses the address.
    duplicate,
  };

  explicit AliasValidationError(Case kind) : case_(kind) {}
  Case kind() const { return case_; }
  const char* what() const noexcept override {
    return case_ == Case::invalidAddress ? "invalidAddress" : "duplicate";
  }

  friend bool operator==(const AliasValidationError& a, const AliasValidationError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

} // namespace zarodido
