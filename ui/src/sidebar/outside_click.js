// Closes a menu on a click outside it: the capture-phase listener is added on the tick after opening, so the
// click that opened the menu does not close it. Returns the function that removes it.
export function closeOnOutsideClick(isInside, close) {
  const onClick = (event) => {
    if (!isInside(event.target)) close();
  };
  const timer = setTimeout(() => window.addEventListener('click', onClick, true));
  return () => {
    clearTimeout(timer);
    window.removeEventListener('click', onClick, true);
  };
}
