// StoreError: the failure value of every store command, a fixed-shape record
// {code, message} written in that order.
//
// Codes: "constraint", "disk_full", "busy", "io", "invalid", "guard_failed".
// The web interface branches on the code; the message is either one of the
// store's own sentences or SQLite's error text, unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vokar::store {

struct StoreError {
  std::string code;
  std::string message;

  static StoreError invalid(std::string message) { return {"invalid", std::move(message)}; }
  static StoreError io(std::string message) { return {"io", std::move(message)}; }

  core::OrderedJson to_json() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

// The code for an SQLite failure. `result` is the (extended) result code;
// `message` is SQLite's text, which decides whether a violated CHECK
// constraint is one of the web interface's "_guard" constraints.
std::string_view store_error_code(int result, std::string_view message);

// StoreError from an SQLite result code and SQLite's error text.
StoreError sqlite_error(int result, std::string message);

}  // namespace vokar::store
