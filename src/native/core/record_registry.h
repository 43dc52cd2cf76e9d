#pragma once
// The records of every storable class, in object files and in JSON stores, registered once
// from the class's own records file:
//
//     RecordRegistration<Circle> records({.kind = ObjectKind::Circle,
//                                         .to_tsr = circle_to_tsr, .from_tsr = circle_from_tsr,
//                                         .to_json = circle_to_json, .from_json = circle_from_json});
//
// Both stores write an object with the records of its kind; `TsrStream::read_object<T>` and
// `Store::get_object<T>` read with the records of the class T, or of a family of classes that
// registered one reader for all of them (FamilyReaderRegistration). Adding a class touches no
// shared list.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;

// A writer returns false when the record could not be produced (its reason is in the status
// record or, for Python-backed values, in the pending Python exception).
using TsrWriter = std::function<bool(TsrStream&, std::ostream&, const std::shared_ptr<BaseType>&, ErrorHandler&)>;
using TsrReader = std::function<std::shared_ptr<BaseType>(TsrStream&, ErrorHandler&)>;
// A JSON writer replaces `out` with the object's record.
using JsonWriter = std::function<void(Store&, const std::shared_ptr<BaseType>&, ErrorHandler&, nlohmann::json& out)>;
using JsonReader = std::function<std::shared_ptr<BaseType>(Store&, const nlohmann::json&, ErrorHandler&)>;
// Name and version of a stored object, for listing a file's components and technologies.
using RecordIdentity = std::pair<std::string, std::string> (*)(const BaseType&);

struct RecordType {
    ObjectKind kind = ObjectKind::Void;  // Void for the readers of a family of classes
    TsrWriter to_tsr;
    TsrReader from_tsr;
    JsonWriter to_json;
    JsonReader from_json;
    // Components and technologies are stored once in a JSON store and referred to by identifier.
    bool by_reference = false;
    // The JSON writer reads only the object and calls no Python code, so writing the record a
    // second time gives the same text: a store makes the text again when it writes its
    // document instead of holding the texts of every object until then. The object-file
    // writer of such a kind calls no Python code either.
    bool json_rewritable = false;
    RecordIdentity identity = nullptr;
    // Loads what the object-file writer reads first (data held apart from the object), so that
    // a stream writing a batch of objects waits for memory once per batch.
    void (*touch)(const BaseType&) = nullptr;
};

// The records of a kind tag; null when no class registered the kind.
const RecordType* find_records(int kind);

// The registry key of a class; the class itself may be only declared where it is used.
template <class T>
inline constexpr char record_class_tag = 0;
template <class T>
const void* record_class_key() {
    return &record_class_tag<T>;
}
// The records (or family readers) registered for a class; null when there are none.
const RecordType* find_class_records(const void* class_key);
template <class T>
const RecordType* class_records() {
    return find_class_records(record_class_key<T>());
}

// The name and version registered for the object's kind; empty for kinds without an identity.
std::pair<std::string, std::string> record_identity(const BaseType& object);

void register_records(const void* class_key, RecordType records);

// The records of one class, written with the class's own pointer type.
template <class T>
struct Records {
    ObjectKind kind = ObjectKind::Void;
    bool (*to_tsr)(TsrStream&, std::ostream&, const std::shared_ptr<T>&, ErrorHandler&) = nullptr;
    std::shared_ptr<T> (*from_tsr)(TsrStream&, ErrorHandler&) = nullptr;
    nlohmann::json (*to_json)(Store&, const std::shared_ptr<T>&, ErrorHandler&) = nullptr;
    std::shared_ptr<T> (*from_json)(Store&, const nlohmann::json&, ErrorHandler&) = nullptr;
    bool by_reference = false;
    bool json_rewritable = false;
    RecordIdentity identity = nullptr;
    void (*touch)(const BaseType&) = nullptr;
};

template <class T>
struct RecordRegistration {
    explicit RecordRegistration(const Records<T>& typed) {
        RecordType records;
        records.kind = typed.kind;
        records.by_reference = typed.by_reference;
        records.json_rewritable = typed.json_rewritable;
        records.identity = typed.identity;
        records.touch = typed.touch;
        // The stream's caller holds the object until the record is written: the writer gets a
        // handle that takes no reference (an atomic count update per record, which waits for
        // every store before it, costs more than writing a small record).
        if (auto writer = typed.to_tsr)
            records.to_tsr = [writer](TsrStream& stream, std::ostream& out, const std::shared_ptr<BaseType>& object,
                                      ErrorHandler& error) {
                const std::shared_ptr<T> handle(std::shared_ptr<T>(), static_cast<T*>(object.get()));
                return writer(stream, out, handle, error);
            };
        if (auto reader = typed.from_tsr)
            records.from_tsr = [reader](TsrStream& stream, ErrorHandler& error) -> std::shared_ptr<BaseType> {
                return reader(stream, error);
            };
        // The JSON library is complete where a class registers (its records file builds records).
        if (auto writer = typed.to_json)
            records.to_json = [writer](Store& store, const std::shared_ptr<BaseType>& object, ErrorHandler& error,
                                       nlohmann::json& out) {
                out = writer(store, std::static_pointer_cast<T>(object), error);
            };
        if (auto reader = typed.from_json)
            records.from_json = [reader](Store& store, const nlohmann::json& record,
                                         ErrorHandler& error) -> std::shared_ptr<BaseType> {
                return reader(store, record, error);
            };
        register_records(record_class_key<T>(), std::move(records));
    }
};

// One reader for references to any class of a family (a 2D structure, a 3D structure, a 3D
// port); it peeks the stored kind tag and reads with that kind's records.
template <class T>
struct FamilyReaderRegistration {
    using TsrFamilyReader = std::shared_ptr<T> (*)(TsrStream&, ErrorHandler&);
    using JsonFamilyReader = std::shared_ptr<T> (*)(Store&, const nlohmann::json&, ErrorHandler&);
    FamilyReaderRegistration(TsrFamilyReader from_tsr, JsonFamilyReader from_json) {
        RecordType readers;
        if (from_tsr)
            readers.from_tsr = [from_tsr](TsrStream& stream, ErrorHandler& error) -> std::shared_ptr<BaseType> {
                return from_tsr(stream, error);
            };
        if (from_json)
            readers.from_json = [from_json](Store& store, const nlohmann::json& record,
                                            ErrorHandler& error) -> std::shared_ptr<BaseType> {
                return from_json(store, record, error);
            };
        register_records(record_class_key<T>(), std::move(readers));
    }
};

}  // namespace rindle
