"""A first look at tessarindle: configuration, properties and copies."""
import copy

import tessarindle as tr

print("tessarindle", tr.__version__)
print(tr.config)

props = tr.Properties(owner="demo", tags=["a", "b"], weight=2.5)
print(repr(props))
clone = copy.deepcopy(props)
clone["owner"] = "copy"
print("original owner:", props["owner"], "| copy owner:", clone["owner"])
