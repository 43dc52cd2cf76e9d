"""sorvex: models of electromagnetic simulations (geometry, media, sources, monitors)."""

from . import config
from . import components
from .components import base
from .components import geometry
from .components.geometry import polyslab
from . import serialization, web

from .components.base import SorvexBaseModel
from .components.boundary import PML, Boundary, BoundaryEdge, BoundarySpec, PECBoundary, Periodic
from .components.geometry import (
    Box,
    ClipOperation,
    ComplexPolySlabBase,
    Cylinder,
    Geometry,
    GeometryGroup,
    PolySlab,
    Transformed,
    TriangleMesh,
)
from .components.grid import AutoGrid, CornerFinderSpec, GridRefinement, GridSpec, LayerRefinementSpec
from .components.medium import PEC, AbstractMedium, LossyMetalMedium, Medium, PECMedium
from .components.microwave import (
    AxisAlignedCurrentIntegral,
    AxisAlignedVoltageIntegral,
    Custom2DCurrentIntegral,
    Custom2DVoltageIntegral,
    ImpedanceCalculator,
)
from .components.mode_spec import ModeSortSpec, ModeSpec
from .components.monitor import GaussianOverlapMonitor, ModeMonitor
from .components.simulation import Simulation
from .components.source import GaussianBeam, GaussianPulse, ModeSource, SourceTime
from .components.structure import MeshOverrideStructure, Structure
from .materials import material_library
from .serialization import from_bytes, to_bytes

__version__ = "0.1.0"
