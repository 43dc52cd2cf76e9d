"""Package configuration: ``sorvex.config.logging.level`` sets the message threshold."""

from __future__ import annotations

LEVELS = ("DEBUG", "SUPPORT", "USER", "INFO", "WARNING", "ERROR", "CRITICAL")


class LoggingConfig:
    """Logging threshold; assign one of :data:`LEVELS` (case-insensitive) to ``level``."""

    __slots__ = ("_level",)

    def __init__(self, level="WARNING"):
        self._level = "WARNING"
        self.level = level

    @property
    def level(self) -> str:
        return self._level

    @level.setter
    def level(self, value):
        if not isinstance(value, str) or value.upper() not in LEVELS:
            raise ValueError(f"Logging level must be one of {', '.join(LEVELS)}; got {value!r}.")
        self._level = value.upper()

    def __repr__(self):
        return f"LoggingConfig(level={self._level!r})"


logging = LoggingConfig()
