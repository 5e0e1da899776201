#pragma once

// The body of a request as named fields, before any of them means anything:
// which kind of body it is, and the decoding of a form body. A multipart
// body comes part by part from cpp-httplib's reader in the HTTP shell
// (httpserver.cpp) into the same fields. What the fields of a start mean is
// read in startfields.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Server {

// The largest request body the server reads: a MIDI file of the largest
// size read (Fuzzy::SongLimits::FileBytes, 4 MiB; a song of a whole evening
// is well under one) with a large rule store beside it. An upload is kept
// once as read, and the song read from it is bounded by SongLimits.
constexpr std::size_t MaxBodyBytes = 8 * 1024 * 1024;

enum class BodyKind { Form, Multipart, Other };

// Form for application/x-www-form-urlencoded, Multipart for a type that
// begins with multipart/form-data (exactly the test cpp-httplib makes to pick
// its multipart reader), Other for anything else or none.
BodyKind bodyKindOf(std::string_view contentType);

struct BodyField {
    std::string name;
    std::string value;
    std::string fileName; // a multipart part's file name, as sent; empty for a field
};
using BodyFields = std::vector<BodyField>;

// Decodes an application/x-www-form-urlencoded body: "&" between fields, the
// first "=" between name and value, "+" for a space and %XX for a byte (hex
// digits of either case). Empty pieces are skipped; a piece without "=" is a
// name with an empty value. A "%" not followed by two hex digits makes the
// body unreadable: nothing, with `error` saying where.
std::optional<BodyFields> parseFormBody(std::string_view body, std::string &error);

// A text as a JSON string (quoted, escaped, ASCII only): safe inside a
// message whatever it holds.
std::string quotedText(std::string_view text);

} // namespace Server
