window.quenfoldLoaded = true;
