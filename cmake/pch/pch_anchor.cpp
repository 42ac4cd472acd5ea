int jelvanPchAnchor() { return 0; }
