#include "bodyfields.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Server {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One name or value of a form body, decoded; false at a broken escape.
bool decodeFormText(std::string_view text, std::string &out, std::size_t &brokenAt)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                brokenAt = i;
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

} // namespace

std::string quotedText(std::string_view text)
{
    // The text as a JSON string: safe inside a message whatever it holds.
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

BodyKind bodyKindOf(std::string_view contentType)
{
    if (contentType.rfind("multipart/form-data", 0) == 0)
        return BodyKind::Multipart;
    std::string_view media = contentType.substr(0, contentType.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    std::string lower(media);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower == "application/x-www-form-urlencoded" ? BodyKind::Form : BodyKind::Other;
}

std::optional<BodyFields> parseFormBody(std::string_view body, std::string &error)
{
    BodyFields fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view piece = body.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            BodyField field;
            std::size_t brokenAt = 0;
            const std::string_view name = piece.substr(0, equals);
            const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            if (!decodeFormText(name, field.name, brokenAt)) {
                error = "the form body has a broken %-escape at byte " + std::to_string(start + brokenAt);
                return std::nullopt;
            }
            if (!decodeFormText(value, field.value, brokenAt)) {
                error = "the form body has a broken %-escape in the field " + quotedText(field.name) + " at byte "
                    + std::to_string(start + equals + 1 + brokenAt);
                return std::nullopt;
            }
            fields.push_back(std::move(field));
        }
        start = end + 1;
    }
    return fields;
}

} // namespace Server
