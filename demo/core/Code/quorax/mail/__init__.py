"""The demo Core's mail: a local Maildir indexed in packed arrays kept on disk, served to the demo UI."""
