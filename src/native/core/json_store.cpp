/*
 * Reads a JSON document into records and builds objects from them on request, or gathers objects
 * and writes them as one document at the close. In reading, the constructor parses everything into
 * data_, and get_record() turns single records into objects, remembered by identifier. In writing,
 * add_record() runs an object's writer, which may add further objects to the same store, and
 * close() adds the configuration, then calls write_document(). A collecting store runs the same
 * writers and only hands the objects over. Exceptions from JSON work are caught here and recorded
 * in the ErrorHandler.
 */
#include "core/json_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include "core/config_json.h"
#include "core/properties.h"
#include "core/properties_json.h"

namespace rindle {

namespace {

// A null stream counts as failed: it is what a store has whose file could not be opened.
bool failed(const std::shared_ptr<std::iostream>& stream) { return !stream || stream->fail(); }

}  // namespace

Store::Store(std::shared_ptr<std::iostream> stream, int mode, ErrorHandler& error)
    : BaseType(ObjectKind::Store), stream_(std::move(stream)), mode_(mode) {
    read_document(error);
}

Store::Store(const std::string& filename, int mode, ErrorHandler& error) : BaseType(ObjectKind::Store), mode_(mode) {
    // A document written goes beside the file at the name, which it replaces when the store closes.
    auto file = std::make_shared<std::fstream>();
    // Returning here leaves stream_ null, so close() writes nothing.
    if (!open_stream_file(*file, filename, mode == kWrite, replacing_, error)) return;
    stream_ = file;
    // A directory opens for reading, but reads fail.
    std::error_code unknown;
    if (mode != kWrite && std::filesystem::is_directory(filename, unknown)) {
        error.set_file_error(EISDIR, filename);
        return;
    }
    read_document(error);
}

Store::Store(ErrorHandler&) : BaseType(ObjectKind::Store), mode_(kWrite), collect_only_(true) {}

// Copies the text behind the last one and returns a view of the copy. When the rest of the block
// is too short, a new block is begun and that rest stays unused: with 6 bytes left, a text of 36
// bytes starts a new block and used_ becomes 36. A text longer than 1 MiB gets a block of exactly
// its size.
std::string_view Store::IdTexts::keep(const std::string& text) {
    constexpr size_t kBlockSize = 1 << 20;
    if (text.empty()) return std::string_view();
    if (capacity_ - used_ < text.size()) {
        capacity_ = std::max(kBlockSize, text.size());
        blocks_.push_back(std::make_unique<char[]>(capacity_));
        used_ = 0;
    }
    char* start = blocks_.back().get() + used_;
    std::memcpy(start, text.data(), text.size());
    used_ += text.size();
    return std::string_view(start, text.size());
}

Store::~Store() {
    // Callers close a store explicitly when the work succeeded; a store that reaches here
    // unclosed belongs to a call that failed, and a partial document must not be written.
    closed_ = true;
}

void Store::read_document(ErrorHandler& error) {
    if (mode_ != kRead || !stream_) return;
    try {
        nlohmann::json document;
        // One value from the current position; text after it is left unread.
        *stream_ >> document;
        // The whole value is in memory now, so the store lets go of its share of the stream before
        // the records are looked at.
        stream_.reset();

        int kind = record_kind(document);
        if (kind != static_cast<int>(ObjectKind::Store)) {
            error.set_error("Expected type 'TessarindleStore', found '" + object_kind_name(kind) + "'.");
            return;
        }

        // Records are moved, not copied: copying a deeply nested value would recurse.
        nlohmann::json& records = document.at("data");
        if (records.is_object()) {
            for (auto it = records.begin(); it != records.end(); ++it) data_[it.key()] = std::move(it.value());
        } else if (records.is_array()) {
            // Records in an array get their positions as identifiers: the third is found under
            // "2".
            size_t index = 0;
            for (auto& record : records) data_[std::to_string(index++)] = std::move(record);
        } else if (!records.is_null()) {
            data_[std::string()] = std::move(records);
        }

        for (const auto& entry : document.at("top_content")) {
            std::string id = entry.at(0).get<std::string>();
            int entry_kind = json_to_kind(entry.at(1));
            top_content_.emplace_back(std::move(id), static_cast<ObjectKind>(entry_kind));
        }

        config_ = std::move(document.at("config"));

        // Properties come last because their reader is given this store, whose records and
        // configuration are in place by now.
        const nlohmann::json& own_properties = document.at("properties");
        if (!own_properties.is_null()) properties = properties_from_json(*this, own_properties, error);
    } catch (const std::exception& exception) { error.set_error(json_error_text(exception)); }
}

// Registers the object under its identifier before its record is kept, so each identifier gets one
// record however often it is referred to. The identifier is returned even when the writer throws;
// the failure is then in `error` and the record stays without an object.
std::string Store::add_record(const std::shared_ptr<BaseType>& object, bool top_level, ErrorHandler& error) {
    if (!object) return std::string();
    const RecordType* records = find_records(static_cast<int>(object->kind()));
    if (!records || !records->to_json) {
        error.set_error("Objects of this type cannot be stored in JSON.");
        return std::string();
    }
    std::string id = object->id_string();
    auto found = written_.find(id);
    bool added = found == written_.end();
    // The map's key is a view, so it must point at the copy in ids_ and not at the local `id`,
    // which ends with this call.
    if (added) found = written_.emplace(ids_.keep(id), WrittenRecord{}).first;
    // Done before the return for known objects, so that one first met as a nested reference can
    // still become top-level. Adding it twice as top-level lists it twice.
    if (top_level) top_written_.emplace_back(found->first, object->kind());
    // This also ends cycles: an object reached again from its own writer is already entered, and
    // only its identifier is returned.
    if (!added) return id;
    try {
        nlohmann::json record;
        records->to_json(*this, object, error, record);
        // The node keeps its address while nested records are added.
        WrittenRecord& written = found->second;
        // The text just made is dropped for these records and made again in write_document(). The
        // run above was still needed, as it registers the objects the record refers to.
        if (records->json_rewritable) {
            written.text = kRewrite;
        } else if (!collect_only_) {
            written.text = texts_.size();
            texts_.push_back(compact_json_text(record));
        }
        // Set only after the writer came through, so a null object marks a record that failed.
        written.object = object;
    } catch (const std::exception& exception) { error.set_error(json_error_text(exception)); }
    return id;
}

// Checks the identifier, the record and the reader before it looks for an object built earlier, so
// a missing reader is an error even when the object exists. An empty identifier is an error only
// if the object is required; an unknown one always is.
std::shared_ptr<BaseType> Store::get_record(const RecordType* records, const std::string& id, bool required,
                                            const char* description, ErrorHandler& error) {
    std::string what = description ? description : "Object";
    if (id.empty()) {
        if (required) error.set_error(what + " required, but missing in stored data.");
        return nullptr;
    }
    auto record = data_.find(id);
    if (record == data_.end()) {
        error.set_error(what + " not found in data: " + id);
        return nullptr;
    }
    if (!records || !records->from_json) {
        error.set_error("Objects of type '" + what + "' cannot be read from JSON.");
        return nullptr;
    }
    auto built = objects_.find(id);
    // This may be null: the object is still being read further up the call chain, or its reading
    // failed before. No new error is set in either case.
    if (built != objects_.end()) return built->second;

    // The null entry stands in while the reader runs. A record that leads back to itself gets null
    // for the inner reference instead of being read without end.
    objects_.emplace(id, nullptr);
    try {
        std::shared_ptr<BaseType> object = records->from_json(*this, record->second, error);
        if (object) objects_[id] = object;
        return object;
    } catch (const std::exception& exception) {
        error.set_error(json_error_text(exception));
        return nullptr;
    }
}

// A missing record gives Void without an error; a record with a missing or unusable type gives
// Void with one.
ObjectKind Store::stored_kind(const std::string& id, ErrorHandler& error) {
    auto record = data_.find(id);
    if (record == data_.end()) return ObjectKind::Void;
    try {
        return static_cast<ObjectKind>(record_kind(record->second));
    } catch (const std::exception& exception) {
        error.set_error(json_error_text(exception));
        return ObjectKind::Void;
    }
}

std::vector<std::shared_ptr<BaseType>> Store::read_objects(ErrorHandler& error) {
    std::vector<std::shared_ptr<BaseType>> result;
    try {
        for (const auto& [id, kind] : top_content_) {
            int tag = static_cast<int>(kind);
            if (tag < 2 || tag > kLastObjectKind) continue;
            const RecordType* records = find_records(tag);
            if (!records || !records->from_json) {
                error.set_error("Objects of type '" + object_kind_name(tag) + "' cannot be read from JSON.");
            } else {
                std::string description = object_kind_name(tag);
                std::shared_ptr<BaseType> object = get_record(records, id, true, description.c_str(), error);
                // An object built earlier under this identifier may be of another kind.
                if (object && object->kind() == kind) result.push_back(std::move(object));
            }
            // Errors recorded before the call count too, so the result is then empty even if the
            // objects themselves can be read.
            if (error.has_error()) {
                result.clear();
                break;
            }
        }
    } catch (const std::exception& exception) { error.set_error(json_error_text(exception)); }
    return result;
}

// Writes the document piece by piece instead of building it as one JSON value. The keys are put
// out in sorted order, as the library orders the keys of an object.
void Store::write_document(ErrorHandler& error) {
    nlohmann::json own_properties;  // null without properties
    // Must come before the records are listed: the properties' writer is given the store, and what
    // it adds belongs in the list.
    if (properties) own_properties = properties_to_json(*this, properties, error);

    std::vector<std::pair<std::string_view, WrittenRecord*>> records;
    records.reserve(written_.size());
    for (auto& [id, record] : written_) records.emplace_back(id, &record);
    // The map has no fixed order; sorting by identifier makes the text independent of it.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::ostream& out = *stream_;
    out << "{\"config\":" << compact_json_text(config_) << ",\"data\":{";
    bool first = true;
    for (const auto& [id, record] : records) {
        if (!first) out << ',';
        first = false;
        out << compact_json_text(nlohmann::json(id)) << ':';
        if (record->text == kRewrite && record->object) {
            nlohmann::json value;
            // Anything first added by this second run would not be in `records`, so a rewritable
            // writer has to refer to the same objects as in its first run.
            find_records(static_cast<int>(record->object->kind()))->to_json(*this, record->object, error, value);
            out << compact_json_text(value);
        } else if (record->text < texts_.size() && !texts_[record->text].empty()) {
            out << texts_[record->text];
            // Swapping with an empty string frees the text at once, where clear() would keep its
            // memory until the store closes.
            std::string().swap(texts_[record->text]);
        } else {
            out << "null";  // the record could not be made
        }
    }
    out << "},\"properties\":" << compact_json_text(own_properties) << ",\"top_content\":[";
    first = true;
    for (const auto& [id, kind] : top_written_) {
        if (!first) out << ',';
        first = false;
        out << '[' << compact_json_text(nlohmann::json(id)) << ',' << static_cast<int>(kind) << ']';
    }
    out << "],\"type\":" << static_cast<int>(kind()) << ",\"type_version\":\"0.0\"}";
}

// Only the first call has an effect, even if it fails, since closed_ is set before any work. A
// reading store just drops its records and objects.
void Store::close(ErrorHandler& error, StoredObjects* objects_out) {
    if (closed_) return;
    closed_ = true;

    bool hand_over = false;
    if (collect_only_) {
        if (!config_to_json(config_, *this, error)) return;
        hand_over = true;
    } else if (mode_ == kWrite && !failed(stream_) && !error.has_error()) {
        try {
            // Comes before write_document() because it completes config_ and may register objects,
            // which have to be among the records.
            if (!config_to_json(config_, *this, error)) return;
            // An error recorded while the configuration's objects were added: nothing is written.
            if (!error.has_error()) {
                write_document(error);
                // The flush brings out write failures that buffering would hide, so they are in
                // `error` before finish() is called with it.
                stream_->flush();
                if (stream_->fail()) error.set_error("File I/O error.");
                if (replacing_) replacing_->finish(error);
                stream_.reset();
                hand_over = true;
            }
        } catch (const std::exception& exception) {
            error.set_error(json_error_text(exception));
            return;
        }
    }

    top_written_.clear();
    // Records whose writer failed have no object and are left out, so the list can be shorter than
    // written_.
    if (hand_over && objects_out) {
        objects_out->clear();
        objects_out->reserve(written_.size());
        for (auto& [id, record] : written_)
            if (record.object) objects_out->emplace_back(id, std::move(record.object));
    }
    data_.clear();
    // The identifier texts stay for the objects handed out.
    written_ = {};
    texts_ = {};
    objects_.clear();
    top_content_.clear();
}

}  // namespace rindle
