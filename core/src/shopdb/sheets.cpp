/*
 * Asks the store for the newest finished run, fetches that run's record and builds the sheet from
 * the record itself. Each step needs the answer of the one before it, and the caller gets null
 * whichever of them comes up short.
 */
#include "shopdb/sheets.hpp"

#include "record/reader.hpp"
#include "shopdb/store.hpp"

namespace tavelle::shopdb {

nlohmann::ordered_json find_sheet(const Settings& settings, std::string_view identity,
                                  std::string_view customer, std::string_view support_number) {
    if (identity.empty()) return nullptr;
    auto store = Store::open(settings);
    if (!store) return nullptr;
    auto id = store->last_finished(identity, customer, support_number);
    // Both levels are tested before the double dereference below: there must be an answer, and it
    // must hold an id.
    if (!id || !*id) return nullptr;
    auto text = store->record_text(**id);
    if (!text || !*text) return nullptr;
    auto read = record::read_record(**id, **text, true);
    // The row said so; the record itself must say it too.
    if (!read.readable || read.summary.identity != identity ||
        read.summary.customer != customer || read.summary.support_number != support_number ||
        read.summary.outcome != "finished") {
        return nullptr;
    }
    return record::sheet_of(read);
}

}  // namespace tavelle::shopdb
