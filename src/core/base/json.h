// SPDX-License-Identifier: Apache-2.0
// A small JSON document model and its renderer. Objects keep their members in
// insertion order; a record builds its object field by field, in declared order,
// leaving out what its table marks as left out when empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/local_time.h"

namespace ww::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
// A vector of a type declared later is fine; a pair of one is not (clang and
// MSVC reject it), hence the named member type.
using Object = std::vector<Member>;

struct Value {
  std::variant<std::string, std::int64_t, std::uint64_t, bool, Array, Object> v;
};

struct Member {
  Member(std::string k, Value val) : key(std::move(k)), value(std::move(val)) {}
  std::string key;
  Value value;
};

// Builders for a record's members.
void AddText(Object& o, std::string key, std::string value, bool omitEmpty = false);
void AddInt(Object& o, std::string key, std::int64_t value, bool omitEmpty = false);
void AddUint(Object& o, std::string key, std::uint64_t value, bool omitEmpty = false);
void AddBool(Object& o, std::string key, bool value, bool omitEmpty = false);
// Times are never left out.
void AddTime(Object& o, std::string key, const Instant& t);
// Lists are always left out when they have no entries.
void AddTextList(Object& o, std::string key, const std::vector<std::string>& items);
void AddList(Object& o, std::string key, Array items);

// Renders with no line prefix and a two-space indent; no trailing newline.
std::string Render(const Value& v);
// The quoted, escaped form of one text.
void AppendQuoted(std::string& out, std::string_view s);

// RFC 3339 with the fraction trimmed and the local offset ("Z" when zero).
std::string FormatTime(const Instant& t);

}  // namespace ww::json
