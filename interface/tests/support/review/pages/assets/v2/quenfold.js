// The maker's storefront script, as a page loads it.
