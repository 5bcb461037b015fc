# Sources and tests of this module, added to the targets of apps/desktop.
