// JSON text as the RPC server reads request bodies and the command-line client reads
// replies. What reads must write, read back, and write again to the same text (the
// pretty form too), and the typed getters may throw only their type error.
#include "test/fuzz/fuzz.h"

#include "json.h"

#include <stdexcept>

using namespace json;

namespace {

// Every getter on every value, as commands touch parameters of any shape.
void Touch(const Value& value, int nDepth)
{
    for (int nType = obj_type; nType <= null_type; nType++) {
        try {
            switch ((Value_type)nType) {
            case obj_type: (void)value.get_obj().size(); break;
            case array_type: (void)value.get_array().size(); break;
            case str_type: (void)value.get_str().size(); break;
            case bool_type: (void)value.get_bool(); break;
            case int_type: (void)value.get_int(); (void)value.get_int64(); (void)value.get_uint64(); break;
            case real_type: (void)value.get_real(); break;
            case null_type: break;
            }
        } catch (const std::runtime_error&) {
        }
    }
    if (nDepth > 8)
        return;
    if (value.type() == obj_type) {
        for (const Pair& pair : value.get_obj()) {
            (void)find_value(value.get_obj(), pair.name_);
            Touch(pair.value_, nDepth + 1);
        }
    } else if (value.type() == array_type) {
        for (const Value& element : value.get_array())
            Touch(element, nDepth + 1);
    }
}

} // namespace

FUZZ_TARGET(json)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value value;
    if (!read_string(text, value)) {
        FUZZ_CHECK(value.is_null());
        return;
    }
    Touch(value, 0);
    const std::string strCompact = write_string(value);
    Value again;
    FUZZ_CHECK(read_string(strCompact, again));
    FUZZ_CHECK(write_string(again) == strCompact);
    const std::string strPretty = write_string(value, true);
    Value fromPretty;
    FUZZ_CHECK(read_string(strPretty, fromPretty));
    FUZZ_CHECK(write_string(fromPretty) == strCompact);
    const Value copy = value;
    FUZZ_CHECK(copy == value);
}
