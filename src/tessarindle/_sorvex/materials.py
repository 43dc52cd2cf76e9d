"""Library of named materials: ``material_library[material][variant]`` is a medium.

Every variant is a constant-permittivity model, good enough for layout-level
work; dispersion is not modelled.
"""

from types import MappingProxyType

from .components.medium import LossyMetalMedium, Medium

material_library = MappingProxyType(
    {
        "cSi": MappingProxyType({"Li1993_293K": Medium(permittivity=12.0)}),
        "SiO2": MappingProxyType({"Palik_LowLoss": Medium(permittivity=2.1)}),
        "Cu": MappingProxyType({"JohnsonChristy1972": LossyMetalMedium(conductivity=58.0)}),
    }
)
