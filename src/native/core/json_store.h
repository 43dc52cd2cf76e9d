#pragma once
// One JSON document holding a graph of core objects, each once under its identifier text.
// Records of single classes include this header and register themselves (record_registry.h).
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/json_values.h"
#include "core/record_registry.h"

namespace rindle {

using StoredObjects = std::unordered_map<std::string, std::shared_ptr<BaseType>>;

class Store : public BaseType {
public:
    static constexpr int kRead = 0;
    static constexpr int kWrite = 1;

    // Over a stream (shared with the caller); mode kRead reads the document at once.
    Store(std::shared_ptr<std::iostream> stream, int mode, ErrorHandler& error);
    // Over a file that the store opens itself (truncated for writing).
    Store(const std::string& filename, int mode, ErrorHandler& error);
    // Dependency collection: writers run, but no text is made or written.
    explicit Store(ErrorHandler& error);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // A store that was never closed is discarded: nothing is written.
    ~Store() override;

    // Registers an object (and, through its writer, the components and technologies it
    // refers to); returns its identifier text, empty for a null object.
    // The object is written with the records of its kind.
    template <class T>
    std::string add_object(const std::shared_ptr<T>& object, bool top_level, ErrorHandler& error) {
        return add_record(std::shared_ptr<BaseType>(object), top_level, error);
    }

    // The object stored under an identifier, read with the records of the class T and built
    // once per store; null after a failure, and null without an error when the object built
    // there earlier is not a T.
    template <class T>
    std::shared_ptr<T> get_object(const std::string& id, bool required, const char* description, ErrorHandler& error) {
        return std::dynamic_pointer_cast<T>(get_record(class_records<T>(), id, required, description, error));
    }

    // The same two for callers that hold the object as its base, or the records to read with.
    std::string add_record(const std::shared_ptr<BaseType>& object, bool top_level, ErrorHandler& error);
    std::shared_ptr<BaseType> get_record(const RecordType* records, const std::string& id, bool required,
                                         const char* description, ErrorHandler& error);

    // The kind tag of the record stored under an identifier; Void when there is none.
    ObjectKind stored_kind(const std::string& id, ErrorHandler& error);
    // The top-level objects, rebuilt in order; empty after an error.
    std::vector<std::shared_ptr<BaseType>> read_objects(ErrorHandler& error);
    // Completes the store once: writes the document (writing mode, no error recorded) and
    // hands the registered objects to `objects_out` when given.
    void close(ErrorHandler& error, StoredObjects* objects_out);

    const nlohmann::json& config() const { return config_; }
    int mode() const { return mode_; }
    bool collect_only() const { return collect_only_; }

private:
    void read_document(ErrorHandler& error);
    void write_document(ErrorHandler& error);

    std::shared_ptr<std::iostream> stream_;
    std::unordered_map<std::string, nlohmann::json> data_;
    std::unordered_map<std::string, std::string> object_texts_;
    std::unordered_map<std::string, std::shared_ptr<BaseType>> objects_;
    std::vector<std::pair<std::string, ObjectKind>> top_content_;
    nlohmann::json config_;
    int mode_ = kRead;
    bool closed_ = false;
    bool collect_only_ = false;
};

}  // namespace rindle
