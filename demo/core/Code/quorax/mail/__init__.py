"""The demo Core's mail: a local Maildir indexed in fixhash tables, served to the demo UI."""
