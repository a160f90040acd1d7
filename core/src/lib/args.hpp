#pragma once
// Decoding a command's JSON arguments into typed values before any of its code runs. A missing
// key or a value of the wrong JSON type rejects the call with a text that names both.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavelle {

// Specialise for each argument type: `static std::expected<T, std::string> decode(const json&)`
// where the error says what was expected.
template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static std::expected<std::string, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<bool> {
    static std::expected<bool, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<std::int32_t> {
    static std::expected<std::int32_t, std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
    static std::expected<std::vector<std::string>, std::string> decode(const nlohmann::json& v);
};

// "a string", "a number", ... for messages.
std::string describe_json_type(const nlohmann::json& v);

namespace detail {
std::expected<const nlohmann::json*, std::string> find_arg(const nlohmann::json& args,
                                                           std::string_view key);

template <typename T>
struct Optional : std::false_type {};
template <typename U>
struct Optional<std::optional<U>> : std::true_type {
    using Inner = U;
};

// A `std::optional<T>` argument may be left out (nullopt); given, it must be a T.
template <typename T>
std::expected<T, std::string> decode_one(const nlohmann::json& args, std::string_view key) {
    if constexpr (Optional<T>::value) {
        if (!args.is_object() || args.find(std::string(key)) == args.end()) return T{};
        auto inner = decode_one<typename Optional<T>::Inner>(args, key);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else {
        auto found = find_arg(args, key);
        if (!found) return std::unexpected(found.error());
        auto value = ArgDecoder<T>::decode(**found);
        if (!value) return std::unexpected(fmt::format("argument `{}`: {}", key, value.error()));
        return value;
    }
}
}  // namespace detail

// Decodes `args` (a JSON object; null stands for no arguments) by the declared keys and types.
template <typename... Ts>
std::expected<std::tuple<Ts...>, std::string> decode_args(
    const nlohmann::json& args, const std::array<std::string_view, sizeof...(Ts)>& keys) {
    if (!args.is_object() && !(args.is_null() && sizeof...(Ts) == 0)) {
        return std::unexpected("arguments must be a JSON object, not " + describe_json_type(args));
    }
    std::string error;
    auto take = [&]<std::size_t I>() -> std::tuple_element_t<I, std::tuple<Ts...>> {
        using T = std::tuple_element_t<I, std::tuple<Ts...>>;
        if (!error.empty()) return T{};
        auto v = detail::decode_one<T>(args, keys[I]);
        if (!v) {
            error = v.error();
            return T{};
        }
        return std::move(*v);
    };
    auto values = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<Ts...>{take.template operator()<I>()...};
    }
    (std::index_sequence_for<Ts...>{});
    if (!error.empty()) return std::unexpected(error);
    return values;
}

}  // namespace tavelle
