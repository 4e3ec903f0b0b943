$ one
}
