/*
 * Chooses the medium for a frequency class and copies, prints and compares optical/electrical
 * pairs. Only get applies the fallback to the optical medium. Copying, printing and comparing work
 * on the slots as stored, so a pair with an empty electrical slot differs from one that holds
 * equal media in both.
 */
#include "technology/medium.h"

#include "core/config.h"

namespace rindle {

std::shared_ptr<Medium> medium_prototype() { return std::dynamic_pointer_cast<Medium>(config.prototypes.medium); }

std::shared_ptr<Medium> MediumPair::get(unsigned classification) const {
    if (classification == kClassificationOptical) return optical;
    if (classification == kClassificationElectrical) return electrical ? electrical : optical;
    return nullptr;
}

MediumPair MediumPair::deep_copy() const {
    MediumPair copy;
    if (optical) copy.optical = optical->copy(true);
    if (electrical) copy.electrical = electrical->copy(true);
    return copy;
}

std::string MediumPair::to_string(bool repr) const {
    if (optical && !electrical) return optical->to_string(repr);
    std::string text = "{";
    if (optical) text += "\"optical\": " + optical->to_string(repr);
    if (optical && electrical) text += ", ";
    if (electrical) text += "\"electrical\": " + electrical->to_string(repr);
    return text + "}";
}

namespace {

bool same_slot(const std::shared_ptr<Medium>& a, const std::shared_ptr<Medium>& b) {
    // Two empty slots are equal and one empty slot is a difference, so equals runs only when both
    // media exist.
    if (!a || !b) return !a && !b;
    return b->equals(a);
}

}  // namespace

bool operator==(const MediumPair& a, const MediumPair& b) {
    return same_slot(a.optical, b.optical) && same_slot(a.electrical, b.electrical);
}

}  // namespace rindle
