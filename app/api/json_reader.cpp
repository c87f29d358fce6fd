/*
 * Turns the parser's events into an ordered JSON tree while enforcing limits on depth and number
 * of values. readJson() runs the parser over a Builder, which keeps a stack of the containers
 * still open and places each value in the innermost one. An event method that returns false stops
 * the parser, and the reason is left in m_error for readJson() to throw.
 */
#include "api/json_reader.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Objects up to this size are searched for a duplicate name; larger ones get an index.
constexpr std::size_t kIndexFrom = 16;

// The parser checks for this whole set of event methods at compile time, so binary() has to stay
// although JSON text never produces it.
class Builder {
public:
    Builder(int maxDepth, qint64 maxValues) : m_maxDepth(maxDepth), m_maxValues(maxValues) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &) { return add(Json(value)); }
    bool string(std::string &value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t &value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string &name) {
        // Held until the member's value arrives; put() then uses it as the name.
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
        m_error = error.what();
        return false;
    }

    Json take() { return std::move(m_root); }
    const std::string &error() const { return m_error; }

private:
    struct Open {
        // Points into the tree under m_root and owns nothing.
        Json *value;
        // Positions rather than pointers, since a growing member list moves its elements. They
        // stay right because members are never removed.
        std::unordered_map<std::string, std::size_t> names; // large objects only
    };

    bool counted() {
        // With a limit of 3 the fourth value makes the count 4 and is refused. A value that
        // replaces a duplicate counts too.
        if (++m_values <= m_maxValues)
            return true;
        m_error = "more than " + std::to_string(m_maxValues) + " values";
        return false;
    }

    bool add(Json value) {
        if (!counted())
            return false;
        put(std::move(value));
        return true;
    }

    bool open(Json container) {
        // With maxDepth 2, "[[" is accepted and a third "[" finds two open containers and is
        // refused. Scalars are not limited by depth.
        if (static_cast<int>(m_open.size()) >= m_maxDepth) {
            m_error = "nested deeper than " + std::to_string(m_maxDepth) + " levels";
            return false;
        }
        if (!counted())
            return false;
        // put() runs while the parent is still on top of the stack, so the new container lands in
        // its parent before it becomes the top itself.
        m_open.push_back(Open{put(std::move(container)), {}});
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    // Places a value where the parser is: the root, the next element, or the pending member.
    // Pointers into a container stay valid: nothing is added to a container while a child of
    // it is open.
    Json *put(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open &top = m_open.back();
        if (top.value->is_array()) {
            auto &array = top.value->get_ref<Json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto &object = top.value->get_ref<Json::object_t &>();
        // For {"a":1,"b":2,"a":3} the second "a" overwrites the 1 in place, giving a=3, b=2; the
        // index needs no change.
        if (Json *existing = find(top, object)) {
            *existing = std::move(value);
            return existing;
        }
        // Appended without the map's own search for the name: find() has done it.
        auto &members = static_cast<Json::object_t::Container &>(object);
        // The 16th member triggers the index: 15 present plus this one reaches kIndexFrom, and the
        // 15 are entered first.
        if (!top.names.empty() || members.size() + 1 >= kIndexFrom) {
            if (top.names.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    top.names.emplace(members[i].first, i);
            }
            // Must precede the append below, which moves m_key away and changes the size used here
            // as the new member's position.
            top.names.emplace(m_key, members.size());
        }
        members.emplace_back(std::move(m_key), std::move(value));
        return &members.back().second;
    }

    Json *find(Open &top, Json::object_t &object) {
        auto &members = static_cast<Json::object_t::Container &>(object);
        if (!top.names.empty()) {
            const auto it = top.names.find(m_key);
            return it == top.names.end() ? nullptr : &members[it->second].second;
        }
        // Without an index the object has at most 15 members, so this scan has a fixed bound.
        for (auto &member : members) {
            if (member.first == m_key)
                return &member.second;
        }
        return nullptr;
    }

    const int m_maxDepth;
    const qint64 m_maxValues;
    qint64 m_values = 0;
    Json m_root;
    std::vector<Open> m_open;
    std::string m_key;
    std::string m_error;
};

} // namespace

Json readJson(const char *begin, const char *end, int maxDepth, qint64 maxValues) {
    Builder builder(maxDepth, maxValues);
    // Text left over after the first complete value also fails here.
    if (!Json::sax_parse(begin, end, &builder) || !builder.error().empty())
        throw JsonReadError(builder.error().empty() ? std::string("not JSON") : builder.error());
    return builder.take();
}
