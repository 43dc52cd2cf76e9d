"""Optional tools built on the core models."""
