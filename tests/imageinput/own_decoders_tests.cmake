# Tests for our own decoders.
