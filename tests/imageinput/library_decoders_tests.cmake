# Tests for loading and the library-backed decoders.
