// Boot script: until the state mirror lands, only the empty window in the theme's background.
import './styles/global.css';
